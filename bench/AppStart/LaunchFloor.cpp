// The launch floor: what any launch of the program must load and do, and nothing more. A tray
// icon with its menu (Qt Widgets), the session bus (Qt DBus), and off the main thread, as the
// program does it: one item read from the keyring (libsecret through GIO, from the Secret
// Service), and an empty sealed memory opened with that key (a sealed file checked with
// AES-256-GCM through libcrypto, and an index in SQLite with the memory's full-text table).
// The libraries below Qt are opened at run time, as the program opens them, so none of them
// delays the tray icon.
//
// Usage: AppStartFloor FOLDER, where FOLDER is the memory's folder (made when missing). The
// first run stores the key, seals the empty memory and makes the index; later runs read them.

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

// GLib's headers name a member `signals`, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

namespace {

constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

void* openLibrary(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) std::fprintf(stderr, "floor: %s\n", dlerror());
  return handle;
}

template <typename F>
F* function(void* library, const char* name) {
  return library ? reinterpret_cast<F*>(dlsym(library, name)) : nullptr;
}

const SecretSchema kSchema = {"com.tovik.bench.LaunchFloor",
                              SECRET_SCHEMA_NONE,
                              {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The memory's key from the keyring, hex-encoded; stored there on the first run.
std::string memoryKey() {
  void* secret = openLibrary("libsecret-1.so.0");
  auto* lookup = function<decltype(secret_password_lookup_sync)>(secret, "secret_password_lookup_sync");
  auto* store = function<decltype(secret_password_store_sync)>(secret, "secret_password_store_sync");
  auto* release = function<decltype(secret_password_free)>(secret, "secret_password_free");
  if (!lookup || !store || !release) return {};
  GError* error = nullptr;
  std::string key;
  if (char* found = lookup(&kSchema, nullptr, &error, "account", "memory", nullptr)) {
    key = found;
    release(found);
    return key;
  }
  if (error) {
    g_error_free(error);
    error = nullptr;
  }
  void* crypto = openLibrary("libcrypto.so.3");
  auto* random = function<decltype(RAND_bytes)>(crypto, "RAND_bytes");
  std::array<unsigned char, kKeyBytes> bytes{};
  if (!random || random(bytes.data(), kKeyBytes) != 1) return {};
  for (unsigned char b : bytes) key += "0123456789abcdef"[b >> 4], key += "0123456789abcdef"[b & 15];
  if (!store(&kSchema, SECRET_COLLECTION_DEFAULT, "Launch floor", key.c_str(), nullptr, &error, "account", "memory",
             nullptr)) {
    if (error) {
      std::fprintf(stderr, "floor: %s\n", error->message);
      g_error_free(error);
    }
    return {};
  }
  return key;
}

struct Crypto {
  decltype(&EVP_CIPHER_CTX_new) newContext = nullptr;
  decltype(&EVP_CIPHER_CTX_free) freeContext = nullptr;
  decltype(&EVP_CIPHER_CTX_ctrl) control = nullptr;
  decltype(&EVP_aes_256_gcm) gcm = nullptr;
  decltype(&EVP_CipherInit_ex) init = nullptr;
  decltype(&EVP_CipherUpdate) update = nullptr;
  decltype(&EVP_CipherFinal_ex) final = nullptr;
  decltype(&RAND_bytes) random = nullptr;
};

// AES-256-GCM over `in` (nonce, text, tag when opening; the text when sealing); false when the
// tag does not match.
bool cipher(const Crypto& c, const std::string& key, bool seal, const std::string& in, std::string& out) {
  std::array<unsigned char, kKeyBytes> raw{};
  for (int i = 0; i < kKeyBytes; ++i) raw[i] = static_cast<unsigned char>(std::stoi(key.substr(2 * i, 2), nullptr, 16));
  std::array<unsigned char, kNonceBytes> nonce{};
  std::string text = in;
  std::array<unsigned char, kTagBytes> tag{};
  if (seal) {
    if (c.random(nonce.data(), kNonceBytes) != 1) return false;
  } else {
    if (in.size() < kNonceBytes + kTagBytes) return false;
    std::copy_n(in.begin(), kNonceBytes, nonce.begin());
    std::copy_n(in.end() - kTagBytes, kTagBytes, tag.begin());
    text = in.substr(kNonceBytes, in.size() - kNonceBytes - kTagBytes);
  }
  EVP_CIPHER_CTX* context = c.newContext();
  std::string result(text.size(), '\0');
  int written = 0;
  int last = 0;
  bool ok = c.init(context, c.gcm(), nullptr, raw.data(), nonce.data(), seal ? 1 : 0) == 1 &&
            c.update(context, reinterpret_cast<unsigned char*>(result.data()), &written,
                     reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) == 1;
  if (ok && !seal) ok = c.control(context, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1;
  ok = ok && c.final(context, nullptr, &last) == 1;
  if (ok && seal) ok = c.control(context, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) == 1;
  c.freeContext(context);
  if (!ok) return false;
  out = seal ? std::string(nonce.begin(), nonce.end()) + result + std::string(tag.begin(), tag.end()) : result;
  return true;
}

// Opens the sealed memory in `folder` (sealing an empty one on the first run), then its index.
bool openMemory(const std::filesystem::path& folder, const std::string& key) {
  void* crypto = openLibrary("libcrypto.so.3");
  Crypto c;
  c.newContext = function<decltype(EVP_CIPHER_CTX_new)>(crypto, "EVP_CIPHER_CTX_new");
  c.freeContext = function<decltype(EVP_CIPHER_CTX_free)>(crypto, "EVP_CIPHER_CTX_free");
  c.control = function<decltype(EVP_CIPHER_CTX_ctrl)>(crypto, "EVP_CIPHER_CTX_ctrl");
  c.gcm = function<decltype(EVP_aes_256_gcm)>(crypto, "EVP_aes_256_gcm");
  c.init = function<decltype(EVP_CipherInit_ex)>(crypto, "EVP_CipherInit_ex");
  c.update = function<decltype(EVP_CipherUpdate)>(crypto, "EVP_CipherUpdate");
  c.final = function<decltype(EVP_CipherFinal_ex)>(crypto, "EVP_CipherFinal_ex");
  c.random = function<decltype(RAND_bytes)>(crypto, "RAND_bytes");
  if (!c.newContext || !c.freeContext || !c.control || !c.gcm || !c.init || !c.update || !c.final || !c.random) {
    return false;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const auto sealedFile = folder / "memory.sealed";
  if (!std::filesystem::exists(sealedFile, error)) {
    std::string sealed;
    if (!cipher(c, key, true, R"({"items": []})", sealed)) return false;
    std::ofstream(sealedFile, std::ios::binary) << sealed;
  }
  std::ifstream in(sealedFile, std::ios::binary);
  const std::string sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string plain;
  if (!cipher(c, key, false, sealed, plain)) return false;

  void* sqlite = openLibrary("libsqlite3.so.0");
  auto* open = function<decltype(sqlite3_open_v2)>(sqlite, "sqlite3_open_v2");
  auto* exec = function<decltype(sqlite3_exec)>(sqlite, "sqlite3_exec");
  auto* close = function<decltype(sqlite3_close_v2)>(sqlite, "sqlite3_close_v2");
  if (!open || !exec || !close) return false;
  sqlite3* db = nullptr;
  if (open((folder / "index.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    close(db);
    return false;
  }
  const bool made =
      exec(db,
           "CREATE TABLE IF NOT EXISTS items (id TEXT PRIMARY KEY, assistant TEXT, created REAL, body TEXT);"
           "CREATE VIRTUAL TABLE IF NOT EXISTS words USING fts5(id UNINDEXED, body, tokenize = 'porter unicode61');"
           "SELECT count(*) FROM items;",
           nullptr, nullptr, nullptr) == SQLITE_OK;
  // Kept open, as the program keeps its index.
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  (void)QDBusConnection::sessionBus().isConnected();
  std::jthread memory([folder] {
    const std::string key = memoryKey();
    if (key.size() != 2 * kKeyBytes || !openMemory(folder, key)) {
      std::fprintf(stderr, "floor: the memory did not open\n");
    }
  });
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::darkGray);
  QSystemTrayIcon tray{QIcon(pixmap)};
  QMenu menu;
  QObject::connect(menu.addAction("Quit"), &QAction::triggered, &app, &QApplication::quit);
  tray.setContextMenu(&menu);
  tray.show();
  return app.exec();
}
