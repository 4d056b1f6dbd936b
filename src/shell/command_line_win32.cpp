#include "shell/command_line_win32.h"

#include <windows.h>

#include <shellapi.h>

#include "support/win32_text.h"

namespace vantore::win32 {

namespace {

// Backslashes count only before a double quote: there each one is doubled and the quote
// escaped; a closing quote of our own after trailing backslashes needs them doubled too.
void append_quoted(std::wstring& out, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    out += arg;
    return;
  }
  out += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
}

}  // namespace

std::wstring command_line(const std::vector<std::wstring>& arguments) {
  std::wstring out;
  for (const auto& arg : arguments) {
    if (!out.empty()) out += L' ';
    append_quoted(out, arg);
  }
  return out;
}

namespace {

// Starts the program; the caller closes the process handle.
std::expected<PROCESS_INFORMATION, std::string> create_process(const std::filesystem::path& program,
                                                               const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> all{program.wstring()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::wstring command = command_line(all);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // The working folder stays, so that relative arguments keep meaning the same.
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
    return std::unexpected(error_text(GetLastError()));
  CloseHandle(process.hThread);
  return process;
}

}  // namespace

std::expected<void, std::string> start_program(const std::filesystem::path& program,
                                               const std::vector<std::wstring>& arguments) {
  auto process = create_process(program, arguments);
  if (!process) return std::unexpected(std::move(process.error()));
  CloseHandle(process->hProcess);
  return {};
}

std::expected<std::optional<unsigned long>, std::string> start_and_watch(const std::filesystem::path& program,
                                                                         const std::vector<std::wstring>& arguments,
                                                                         std::chrono::milliseconds watch) {
  auto process = create_process(program, arguments);
  if (!process) return std::unexpected(std::move(process.error()));
  std::optional<unsigned long> exit_code;
  DWORD code = 0;
  if (WaitForSingleObject(process->hProcess, static_cast<DWORD>(watch.count())) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(process->hProcess, &code))
    exit_code = code;
  CloseHandle(process->hProcess);
  return exit_code;
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide && i < count; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace vantore::win32
