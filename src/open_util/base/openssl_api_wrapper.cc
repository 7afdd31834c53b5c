/*
 * Fills a table of OpenSSL function pointers, either from the library the program is linked
 * against or from one opened at run time. The base constructor chooses the source by the path; the
 * derived constructors then initialise a library they opened, and the FIPS one also turns FIPS on
 * and tests it with a cipher fetch. With an empty path they return before these steps. Each
 * Singleton() reads its path flag at first use, so the flags must be parsed before that.
 */
#include "open_util/base/openssl_api_wrapper.h"

#include <dlfcn.h>

#include <gflags/gflags.h>
#include <glog/logging.h>

// Empty paths use the linked library: there is no separately shipped OpenSSL
// build to point at by default.
DEFINE_string(libssl_path, "",
              "If non empty, use the libssl.so specified by this flag. This is "
              "the latest openssl with fips mode support.");
DEFINE_string(libssl_non_fips_path, "",
              "If non empty, use the libssl.so specified by this flag. This is "
              "the latest openssl without fips mode support.");
// Kept so that existing command lines still parse; OpenSSL 3.0 has no
// application-supplied locks to skip.
DEFINE_bool(libssl_fast_locking, true,
            "If set, disables an unnecessary fips self-test locking that "
            "affects normal runtime performance.");

namespace velantra {

namespace {

// Deep binding makes an opened copy resolve its own symbols first. The
// sanitizer runtimes refuse it (they must interpose malloc and friends), so
// sanitized builds open without it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kDlopenFlags = RTLD_LAZY;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test is nested because a preprocessor without __has_feature could not parse it in
// the same condition as the defined() check.
constexpr int kDlopenFlags = RTLD_LAZY;
#else
constexpr int kDlopenFlags = RTLD_LAZY | RTLD_DEEPBIND;
#endif
#else
constexpr int kDlopenFlags = RTLD_LAZY | RTLD_DEEPBIND;
#endif

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

OpenSSLApiWrapperBase::OpenSSLApiWrapperBase(const std::string& libssl_path)
    : libssl_path_(libssl_path) {
  // No handle is stored on this branch, so loaded() stays false and the destructor has nothing to
  // close.
  if (libssl_path.empty()) {
    LOG(WARNING) << "libssl_path was not set. Using default binary linkage.";
#define VELANTRA_OPENSSL_LINK(name) name##_ = &::name;
    VELANTRA_OPENSSL_ENTRY_POINTS(VELANTRA_OPENSSL_LINK)
#undef VELANTRA_OPENSSL_LINK
    return;
  }
  LOG(INFO) << "OpenSSLApiWrapperBase: Loading functions from library: "
            << libssl_path;
  libssl_handle_ = dlopen(libssl_path.c_str(), kDlopenFlags);
  CHECK(libssl_handle_) << "Failed to load libssl library at '" << libssl_path
                        << "'\n"
                        << dlerror();
  ResolveEntryPoints();
}

// Looks up the names in table order and ends the process at the first one missing. The dlerror()
// before each lookup clears any older error, so the text logged after a failed dlsym belongs to
// that lookup.
void OpenSSLApiWrapperBase::ResolveEntryPoints() {
#define VELANTRA_OPENSSL_RESOLVE(name)                                  \
  dlerror();                                                            \
  name##_ = reinterpret_cast<decltype(name##_)>(                        \
      dlsym(libssl_handle_, #name));                                    \
  if (!name##_) {                                                       \
    const char* err = dlerror();                                        \
    LOG(FATAL) << "Check failed: " #name "_ Failed to load function "   \
               << #name << " from " << libssl_path_ << "\n"             \
               << (err ? err : "");                                     \
  }
  VELANTRA_OPENSSL_ENTRY_POINTS(VELANTRA_OPENSSL_RESOLVE)
#undef VELANTRA_OPENSSL_RESOLVE
}

#pragma GCC diagnostic pop

OpenSSLApiWrapperBase::~OpenSSLApiWrapperBase() {
  // Contexts and ciphers obtained from an opened library must not be used after this, because
  // dlclose may unmap the code behind them.
  if (libssl_handle_) {
    dlclose(libssl_handle_);
  }
}

// Inside the class these names resolve to the accessors, not to the global OpenSSL functions, so
// it is the opened copy that gets initialised. The table must therefore be filled first.
void OpenSSLApiWrapperBase::OpenSSLInitBase() {
  CHECK_EQ(OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS |
                                OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                            nullptr),
           1);
  // Loading the configuration can activate providers, so this has to come before the FIPS switch
  // and its test fetch.
  CHECK_EQ(OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS |
                                   OPENSSL_INIT_ADD_ALL_DIGESTS |
                                   OPENSSL_INIT_LOAD_CONFIG,
                               nullptr),
           1);
}

OpenSSLApiWrapper::OpenSSLApiWrapper(const std::string& libssl_path)
    : OpenSSLApiWrapperBase(libssl_path) {
  // The linked OpenSSL 3.0 initialises itself on demand, so only an opened copy is set up
  // explicitly.
  if (!loaded()) {
    return;
  }
  OpenSSLInitBase();
}

OpenSSLApiWrapper* OpenSSLApiWrapper::Singleton() {
  // A function-local static is initialised once even when threads race here. A later change of the
  // flag has no effect, and as the object is never deleted, an opened library stays open until the
  // process ends.
  static OpenSSLApiWrapper* const wrapper =
      new OpenSSLApiWrapper(FLAGS_libssl_non_fips_path);
  return wrapper;
}

FIPSOpenSSLApiWrapper::FIPSOpenSSLApiWrapper(const std::string& libssl_path)
    : OpenSSLApiWrapperBase(libssl_path) {
  if (!loaded()) {
    return;
  }
  OpenSSLInitBase();
  // Switching the default properties to FIPS succeeds even without a FIPS
  // provider; fetching a cipher proves that one is there.
  bool ok = EVP_default_properties_enable_fips(nullptr, 1) == 1;
  if (ok) {
    // The null context is the default one, the same one whose properties were just changed, so the
    // fetch accepts only an implementation that meets the FIPS property.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    ok = cipher != nullptr;
    // Freeing a null cipher does nothing, so a failed fetch needs no branch of its own.
    EVP_CIPHER_free(cipher);
  }
  if (!ok) {
    const unsigned long err = ERR_get_error();
    char err_msg[4096] = {0};
    ERR_error_string_n(err, err_msg, sizeof(err_msg));
    LOG(FATAL) << "Failed to set FIPS mode." << " error " << std::hex << err
               << std::dec << " error msg " << err_msg
               << ". Please ensure that OpenSSL library being loaded is fips"
               << " compatible. Loaded lib:" << libssl_path;
  }
  LOG(INFO) << "FIPS mode enabled.";
}

FIPSOpenSSLApiWrapper* FIPSOpenSSLApiWrapper::Singleton() {
  static FIPSOpenSSLApiWrapper* const wrapper =
      new FIPSOpenSSLApiWrapper(FLAGS_libssl_path);
  return wrapper;
}

}  // namespace velantra
