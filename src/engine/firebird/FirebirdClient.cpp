#include "engine/firebird/FirebirdClient.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "engine/Error.h"
#include "engine/Paths.h"
#include "engine/Translate.h"
#include "engine/Unicode.h"

namespace engine {

namespace {

// A shared library opened by file name: the handle, or null and the
// system's reason.
struct Opened {
  void* handle = nullptr;
  std::string reason;
};

#ifdef _WIN32

std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length ? utf16ToUtf8(text, length) : "error " + std::to_string(code);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}

Opened openLibrary(const std::string& file) {
  const std::wstring name = pathFromUtf8(file).wstring();
  // No dialog box for a library that is missing one of its own: the
  // program may be running with no one at the screen.
  DWORD previousMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode);
  // A library named by its path finds the libraries it needs in its own
  // folder first.
  const HMODULE module = std::filesystem::path(name).is_absolute()
                             ? LoadLibraryExW(name.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                             : LoadLibraryW(name.c_str());
  const DWORD error = GetLastError();
  SetThreadErrorMode(previousMode, nullptr);
  if (!module) return {nullptr, systemMessage(error)};
  return {reinterpret_cast<void*>(module), ""};
}

void* findSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

#else

Opened openLibrary(const std::string& file) {
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle) return {handle, ""};
  // dlerror() starts with the file's name, which the message gives already.
  std::string reason = dlerror();
  if (reason.rfind(file + ": ", 0) == 0) reason.erase(0, file.size() + 2);
  return {nullptr, reason};
}

void* findSymbol(void* library, const char* name) { return dlsym(library, name); }

void closeLibrary(void* library) { dlclose(library); }

#endif

// How a file was looked for: by its path, or by the system's search.
std::string described(const std::string& file) {
  if (pathFromUtf8(file).has_parent_path()) return file;
  return format(_("{1} (looked for by the system)"), {file});
}

// The client library ends every attachment of the process, from a thread of
// its own, when the process gets SIGINT or SIGTERM: under the feet of the
// thread using them, which then fails with network errors or worse. The
// program handles those signals itself (a run stops between batches, or
// gives up a lock wait through cancel()), so the library is told to leave
// its attachments alone.
int keepAttachmentsOnSignal(const int reason, const int, void*) {
  return reason == fb_shutrsn_signal ? 1 : 0;
}

const FirebirdClientLibrary& client() {
  // Loaded on first use; an initializer that throws is run again by the
  // next call, so a library installed meanwhile is found.
  static const FirebirdClientLibrary library = loadFirebirdClient(firebirdClientFiles());
  return library;
}

}  // namespace

std::vector<std::string> firebirdClientFiles() {
#ifdef _WIN32
  std::vector<std::string> files;
  const std::filesystem::path folder = runningProgram().parent_path();
  if (!folder.empty()) files.push_back(utf8FromPath(folder / "fbclient.dll"));
  files.push_back("fbclient.dll");
  return files;
#else
  return {"libfbclient.so.2", "libfbclient.so"};
#endif
}

FirebirdClientLibrary loadFirebirdClient(const std::vector<std::string>& files) {
  std::string tried;
  for (const std::string& file : files) {
    const Opened opened = openLibrary(file);
    std::string reason = opened.reason;
    if (opened.handle) {
      FirebirdClientLibrary library;
      library.getMasterInterface = reinterpret_cast<decltype(library.getMasterInterface)>(
          findSymbol(opened.handle, "fb_get_master_interface"));
      library.shutdownCallback = reinterpret_cast<decltype(library.shutdownCallback)>(
          findSymbol(opened.handle, "fb_shutdown_callback"));
      if (library.getMasterInterface && library.shutdownCallback) return library;
      closeLibrary(opened.handle);
      reason = format(_("it loads, but has no {1}: it is not Firebird's client library"),
                      {library.getMasterInterface ? "fb_shutdown_callback"
                                                  : "fb_get_master_interface"});
    }
    tried += (tried.empty() ? "" : "; ") + described(file) + ": " + reason;
  }
#ifdef _WIN32
  const char* hint = _("put fbclient.dll beside the program, or install Firebird's client");
#else
  const char* hint = _("install Firebird's client library (Debian package libfbclient2)");
#endif
  throw Error(format(_("the Firebird client library cannot be loaded: {1}; {2}"), {tried, hint}));
}

Firebird::IMaster* master() {
  static Firebird::IMaster* const instance = client().getMasterInterface();
  return instance;
}

Firebird::IUtil* util() {
  static Firebird::IUtil* const instance = master()->getUtilInterface();
  return instance;
}

Firebird::IProvider* provider() {
  static Firebird::IProvider* const instance = [] {
    ISC_STATUS_ARRAY status{};
    client().shutdownCallback(status, keepAttachmentsOnSignal, fb_shut_confirmation, nullptr);
    return master()->getDispatcher();
  }();
  return instance;
}

}  // namespace engine
