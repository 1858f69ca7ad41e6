// Text and files the Windows way for the Windows-only tests: UTF-16 for the
// system, UTF-8 for the program.
#ifndef TESSILO_TESTS_WINDOWS_WINDOWS_TEXT_H_
#define TESSILO_TESTS_WINDOWS_WINDOWS_TEXT_H_

#include <string>
#include <string_view>

namespace tessilo::windows_test {

// A directory of its own under the user's temporary folder, with a name that
// is not ASCII, removed with its files at the end.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::wstring& path() const { return path_; }
  // Writes `content` into the file `name` in this directory; returns its path.
  std::wstring WriteFile(std::wstring_view name, std::string_view content) const;

 private:
  std::wstring path_;
};

}  // namespace tessilo::windows_test

#endif  // TESSILO_TESTS_WINDOWS_WINDOWS_TEXT_H_
