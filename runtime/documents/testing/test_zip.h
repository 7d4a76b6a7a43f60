// Test helpers: archives built entry by entry, for the malformed and the
// oversized cases that no office program writes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kesto::documents::testing {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes the entries, deflated, in the order given.
void writeZip(const std::string& path, const ZipEntries& entries);
// An archive whose entries, one for each of `names`, all point at one
// deflated copy of `data`: a small file that decompresses to the size of
// `data` times the number of names. No office program writes it; a hostile
// file can.
void writeSharedStreamZip(const std::string& path, const std::vector<std::string>& names,
                          const std::string& data);
void writeFile(const std::string& path, const std::string& data);
std::string readFileOrDie(const std::string& path);

// The folder of the committed fixtures.
std::string fixture(const std::string& name);

// A minimal main part of a word-processing document around `body`.
std::string docxBody(const std::string& body);
// A worksheet part around `rows`.
std::string sheetPart(const std::string& rows);
// An archive holding only a main part around `body`.
ZipEntries docxWith(const std::string& body);

}  // namespace kesto::documents::testing
