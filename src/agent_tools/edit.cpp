// project_edit_file: one exact fragment replaced in a text file of the
// project, written back whole through the workbench's descriptor-relative
// replace, so a failed write (a full disk) leaves the file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/json/value.hpp>

#include "agent_tools/project_files.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "workbench/beneath.h"
#include "workbench/bytes.h"
#include "workbench/change.h"
#include "workbench/paths.h"

namespace zendrik::agent_tools {

namespace json = boost::json;

namespace {

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// Non-overlapping occurrences, scanning from the start.
std::size_t occurrences(std::string_view text, std::string_view fragment) {
  // The fragment must not be empty: find would keep matching at the same position and the loop
  // would never end. project_edit_file refuses an empty old_text before it calls this.
  std::size_t count = 0;
  // Resuming after the whole match keeps matches apart: "aa" in "aaa" is found at 0, the search
  // goes on from 2, and the count is 1.
  for (std::size_t at = text.find(fragment); at != std::string_view::npos;
       at = text.find(fragment, at + fragment.size()))
    ++count;
  return count;
}

// Scans just as occurrences does, so it replaces as many fragments as were counted. The inserted
// text is not searched again, which keeps replacing "a" with "aa" finite.
std::string replaced(std::string_view text, std::string_view fragment, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(fragment); at != std::string_view::npos;
       at = text.find(fragment, from)) {
    out.append(text.substr(from, at - from));
    out.append(with);
    from = at + fragment.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

[[nodiscard]] std::expected<json::object, std::string> project_edit_file(std::string_view path,
                                                                         std::string_view relative,
                                                                         std::string_view old_text,
                                                                         std::string_view new_text,
                                                                         bool replace_all) {
  // The size in the message is rounded up to whole KiB, so 1025 bytes are reported as 2.
  if (new_text.size() > kNewTextBytes)
    return fail(fmt::format(fmt::runtime(text::kNewTextTooLarge), (new_text.size() + 1023) / 1024));
  auto root = project_root(path);
  if (!root) return fail(std::move(root.error()));
  auto resolved = inside(*root, relative);
  if (!resolved) return fail(std::move(resolved.error()));
  // The project folder itself passes the inside check but is not a file to edit.
  if (*resolved == *root) return fail(std::string(text::kNotText));

  // The same folder descriptor serves the read and the later replacement, so renaming the folder
  // in between does not split them between two places.
  auto folder = workbench::open_resolved(*root, resolved->parent_path(), O_RDONLY | O_DIRECTORY);
  if (!folder) return fail(std::move(folder.error()));
  const std::string name = resolved->filename().native();
  // O_NOFOLLOW makes a link in the last component fail with ELOOP, and O_NONBLOCK keeps the open
  // of a FIFO from waiting for a writer; such a file is then refused by the S_ISREG test.
  const platform::UniqueFd file(::openat(
      folder->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) {
    if (errno == ELOOP) return fail(std::string(workbench::kOutsideProject));
    // A file that cannot be opened for reading is judged by its metadata:
    // too large, or else not readable as text.
    struct stat info {};
    if (::fstatat(folder->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(platform::os_error_text(errno));
    if (static_cast<std::uint64_t>(info.st_size) > kEditFileBytes)
      return fail(std::string(text::kFileTooLargeToEdit));
    return fail(std::string(text::kNotText));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(platform::os_error_text(errno));
  if (static_cast<std::uint64_t>(info.st_size) > kEditFileBytes)
    return fail(std::string(text::kFileTooLargeToEdit));
  if (!S_ISREG(info.st_mode)) return fail(std::string(text::kNotText));
  std::string before;
  before.resize(static_cast<std::size_t>(info.st_size));
  std::size_t have = 0;
  while (true) {
    // The buffer is enlarged when full so that one more read can report the end of the file; a
    // read of zero bytes would look like the end. A 100-byte file is read into 100 bytes, the
    // buffer grows to 4296, the next read gives 0, and the text is cut back to 100.
    if (have == before.size()) before.resize(before.size() * 2 + 4096);
    const ssize_t got = ::read(file.get(), before.data() + have, before.size() - have);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::string(text::kNotText));
    have += static_cast<std::size_t>(got);
    // The size from fstat may be out of date if the file is growing, so the limit is applied again
    // to the bytes actually read.
    if (have > kEditFileBytes) return fail(std::string(text::kFileTooLargeToEdit));
  }
  before.resize(have);
  // Checked over the whole file, so one invalid sequence refuses the edit even when it lies far
  // from the fragment.
  if (!platform::is_valid_utf8(before)) return fail(std::string(text::kNotText));
  if (old_text.empty()) return fail(std::string(text::kNoOldText));

  const std::size_t count = occurrences(before, old_text);
  if (count == 0) return fail(fmt::format(fmt::runtime(text::kOldTextMissing), relative));
  // Past this point either count is 1 or replace_all is set, which is why replaced can substitute
  // every occurrence without being told which case it is.
  if (count > 1 && !replace_all)
    return fail(fmt::format(fmt::runtime(text::kOldTextRepeated), relative, count));
  const std::string after = replaced(before, old_text, new_text);

  // The file is written before the result is built, so a failed write returns an error and no
  // change is reported.
  if (auto written = workbench::replace_whole(folder->get(), name, after); !written)
    return fail(std::move(written.error()));

  // Members in ascending key order.
  json::object result;
  result["change"] = workbench::bounded_file_change(relative, before, after, false);
  // A file name on Linux may hold any bytes, while JSON text has to be UTF-8, so the full path is
  // converted with possible loss.
  result["full"] = platform::lossy_utf8(resolved->native());
  result["path"] = relative;
  result["replaced"] = count;
  // "syntax" is left out altogether when there is no receipt for this file.
  if (auto receipt = workbench::syntax_receipt(relative, after))
    result["syntax"] = std::move(*receipt);
  return result;
}

}  // namespace zendrik::agent_tools
