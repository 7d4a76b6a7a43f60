/*
 * Checks one uploaded attachment, writes it under a fresh random name in the conversation's folder
 * and returns the record a message keeps. It also deletes stored files and whole conversation
 * folders. saveAttachment first settles the name and kind, then decodes and size-checks the data,
 * then writes it through writeStoredFile. For a document it then asks the text cache for the text,
 * and it deletes the file again if that fails. Paths read back from records go through
 * storedFilePath before any unlink.
 */
#include "server/attachments.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/ids.h"
#include "common/base64.h"
#include "common/file_descriptor.h"
#include "common/files.h"
#include "common/utf8.h"
#include "documents/document_kind.h"
#include "server/stored_paths.h"

namespace kesto::server {
namespace {

common::Error refused(std::string_view text) { return common::InvalidArgument(std::string(text)); }

// Written whole under its final name; a stored file never changes afterwards.
common::Status writeStoredFile(const std::string& path, std::string_view data) {
  // Mode 0600 keeps the file to its owner, O_CLOEXEC keeps the descriptor out of spawned
  // processes, and O_TRUNC empties any file already there.
  common::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return common::errnoError("open", path, errno);
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + off, data.size() - off);
    // An interrupted write is retried at the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return common::errnoError("write", path, errno);
    // A short write advances the offset, and the loop writes the rest.
    off += static_cast<size_t>(n);
  }
  // Closing is checked because a write error may only show up at close.
  if (const int err = fd.close(); err != 0) return common::errnoError("close", path, err);
  return common::Ok();
}

}  // namespace

void describeFields(base::json::RecordFields& f, attachmentUpload& out) {
  f.field("name", out.Name).field("media_type", out.MediaType).field("data", out.Data);
}

// Matched whole and case-sensitively, so "image/PNG" gets nothing; "image/jpeg" is stored as
// ".jpg".
std::optional<std::string_view> imageExtension(std::string_view mediaType) {
  if (mediaType == "image/png") return ".png";
  if (mediaType == "image/jpeg") return ".jpg";
  if (mediaType == "image/webp") return ".webp";
  if (mediaType == "image/gif") return ".gif";
  return std::nullopt;
}

common::Result<chats::Attachment> saveAttachment(const std::string& home, std::string_view chatID,
                                                 const attachmentUpload& upload,
                                                 documents::DocumentTextCache& documents,
                                                 std::stop_token stop) {
  // The name is cut to its last path element before trimming, so "C:\Users\me\notes.txt" becomes
  // "notes.txt"; an empty name comes back as ".", which is refused here.
  const std::string name(common::trimSpace(lastPathElement(upload.Name)));
  if (name.empty() || name == ".") return refused("附件名称无效");

  const size_t dot = name.rfind('.');
  // Lowercased from the last dot, so " Report.TXT " gives ".txt"; a name without a dot, such as
  // "Makefile", gives an empty extension.
  const std::string nameExtension =
      dot == std::string::npos ? std::string() : common::asciiLower(name.substr(dot));

  // Only the media type makes an image; a document is known by its name.
  std::string kind;
  std::string storedExtension;
  // A media type starting with "image/" makes an image whatever the name says; one outside the
  // four exact types is refused rather than tried as a document.
  if (upload.MediaType.rfind("image/", 0) == 0) {
    const auto extension = imageExtension(upload.MediaType);
    if (!extension) return refused("仅支持 PNG、JPEG、WebP 或 GIF 图片");
    kind = "image";
    storedExtension = *extension;
  } else if (documents::isSupportedDocument(name)) {
    kind = "document";
    storedExtension = nameExtension;
  } else {
    return refused(documents::kUnsupportedFormat);
  }

  // Decoding comes after the kind, so an unsupported format is reported even for data that is not
  // base64.
  auto data = common::base64Decode(upload.Data);
  if (!data) return refused("附件数据无效");
  // Exactly kMaxAttachmentBytes is accepted; one byte more is refused before anything is written.
  if (data->empty() || static_cast<int64_t>(data->size()) > kMaxAttachmentBytes) {
    return refused("附件不能为空且不能超过 20 MB");
  }

  // The user's name never reaches the disk: the stored name is a random id plus the extension
  // chosen above.
  const std::string relative =
      "attachments/" + std::string(chatID) + "/" + base::randomID() + storedExtension;
  const std::string full = common::joinPath(home, relative);
  // Creates the conversation's folder, which is the part of the path before the last '/'.
  if (common::Status s = common::makeDirs(full.substr(0, full.rfind('/'))); !s) return s.error();
  if (common::Status s = writeStoredFile(full, *data); !s) return s.error();

  if (kind == "document") {
    // The text is taken now so that a file without any is refused while the
    // user is still sending it; it is kept for the prompts to come.
    auto text = documents.extractDocument(full, name, std::move(stop));
    if (!text) {
      ::unlink(full.c_str());
      return text.error();
    }
  }
  // Size is the decoded byte count, and the media type is kept as sent.
  return chats::Attachment{name, upload.MediaType, static_cast<int64_t>(data->size()), kind,
                           relative};
}

void removeStoredFiles(const std::string& home, const std::vector<chats::Attachment>& attachments) {
  for (const chats::Attachment& a : attachments) {
    // Paths that storedFilePath refuses are skipped, and unlink failures are ignored.
    if (auto path = storedFilePath(home, a.Path)) ::unlink(path->c_str());
  }
}

void removeConversationFolder(const std::string& home, const std::string& chatID) {
  // Only an id of the runtime's own form names a folder, so a stored id
  // such as ".." can never reach outside "attachments".
  if (!base::isRuntimeID(chatID)) return;
  std::error_code ignored;
  // The error_code overload keeps remove_all from throwing.
  std::filesystem::remove_all(common::joinPath(common::joinPath(home, "attachments"), chatID),
                              ignored);
}

}  // namespace kesto::server
