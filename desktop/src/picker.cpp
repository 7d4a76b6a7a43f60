#include "src/picker.h"

#include <fcntl.h>
#include <glib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/base64.h"
#include "common/file_descriptor.h"
#include "common/files.h"
#include "common/utf8.h"

namespace kesto::desktop {
namespace {

constexpr char kFilterName[] = "支持的文件";
constexpr char kTooLarge[] = "本地文件不能超过 20 MB";
constexpr char kUnsupportedKind[] = "暂不支持该文件格式；请选择图片、PDF、Office、文本或代码文件";
constexpr char kBadName[] = "无法读取文件名";
constexpr char kStatFailed[] = "读取文件信息失败：";
constexpr char kReadFailed[] = "读取本地文件失败：";

common::Error readFailed(std::string_view message) {
  return common::FileSystem(std::string(kReadFailed) + std::string(message));
}

// Reads at most `limit + 1` bytes, so that a file that grew after its
// length was checked is still caught and memory stays bounded.
common::Result<std::string> readBounded(const std::string& path, uint64_t limit) {
  // O_NONBLOCK: should the path have become a FIFO since it was checked,
  // the open must not wait for a writer.
  common::FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) return readFailed(common::errnoText(errno));
  struct stat st {};
  if (fstat(file.get(), &st) != 0) return readFailed(common::errnoText(errno));
  if (!S_ISREG(st.st_mode)) return readFailed("not a regular file");

  std::string data;
  data.resize(
      static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), limit) + 1));
  size_t used = 0;
  while (true) {
    if (used == data.size()) {
      if (used > limit) break;
      data.resize(std::min<size_t>(used * 2 + 4096, limit + 1));
    }
    const ssize_t n = read(file.get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return readFailed(common::errnoText(errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  data.resize(used);
  return data;
}

std::string_view lastComponent(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

common::Result<std::string> pathFromDialogAnswer(const DialogAnswer& answer) {
  if (answer.form == DialogAnswer::Form::kPath) return answer.value;
  const common::Error invalid = common::InvalidArgument("URL is not a valid path");
  char* host = nullptr;
  std::unique_ptr<char, decltype(&g_free)> path(
      g_filename_from_uri(answer.value.c_str(), &host, nullptr), &g_free);
  std::unique_ptr<char, decltype(&g_free)> hostOwner(host, &g_free);
  if (!path) return invalid;
  // This system has no form for a file on another machine's share.
  if (host != nullptr && strcasecmp(host, "localhost") != 0) return invalid;
  return std::string(path.get());
}

common::Result<LocalAttachment> readLocalAttachment(const std::string& path, uint64_t limit) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return common::FileSystem(std::string(kStatFailed) + common::errnoText(errno));
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    return common::InvalidArgument(kTooLarge);
  }
  const std::string name(lastComponent(path));
  const std::string kind = kindForFileName(name);
  if (!isSupportedKind(kind)) return common::InvalidArgument(kUnsupportedKind);
  if (!common::isValidUTF8(name)) return common::InvalidArgument(kBadName);
  // A FIFO or a device would block the read forever or never end it.
  if (!S_ISREG(st.st_mode)) return readFailed("not a regular file");

  common::Result<std::string> data = readBounded(path, limit);
  if (!data) return data.error();
  if (data->size() > limit) return common::InvalidArgument(kTooLarge);
  // The size is that of the bytes sent, which may differ from the length
  // checked above when the file changed in between.
  return LocalAttachment{
      .name = name,
      .media_type = std::string(media_type_for_kind(kind)),
      .size = data->size(),
      .data = common::base64Encode(*data),
  };
}

PickerFilter pickerFilter() { return {kFilterName, pickerFilterExtensions()}; }

PickResult pick_local_attachment_blocking(const std::optional<DialogAnswer>& answer) {
  if (!answer) return std::optional<LocalAttachment>();
  common::Result<std::string> path = pathFromDialogAnswer(*answer);
  if (!path) return path.error();
  common::Result<LocalAttachment> attachment = readLocalAttachment(*path);
  if (!attachment) return attachment.error();
  return std::optional<LocalAttachment>(std::move(attachment).value());
}

}  // namespace kesto::desktop
