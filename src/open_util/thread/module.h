// One-time module initializers, registered during static initialisation and
// run once by the program start-up after the flags are parsed.
#pragma once

namespace velantra::thread {

class ModuleRegistry {
 public:
  // Fatal when the same name pointer was registered before. Returns true.
  static bool Register(const char* module_name, void (*func)());
  // Fatal when called twice.
  static void RunAllInitializers();
  static bool HaveAllInitializersRun();
};

}  // namespace velantra::thread

// Declares the initializer of module `name` and registers it. Follow with the
// body: VELANTRA_MODULE_INITIALIZER(my_module) { ... }
// The body runs at most once, also when another initializer calls
// ModuleInitializer_<name>() directly first.
#define VELANTRA_MODULE_INITIALIZER(name)                                        \
  void ModuleInitializer_##name##_body();                                        \
  void ModuleInitializer_##name() {                                              \
    static bool _module_initializer_##name##_initialized = false;                \
    if (_module_initializer_##name##_initialized) return;                        \
    _module_initializer_##name##_initialized = true;                             \
    ModuleInitializer_##name##_body();                                           \
  }                                                                              \
  static bool register_module_initializer_##name =                               \
      ::velantra::thread::ModuleRegistry::Register(#name, &ModuleInitializer_##name); \
  bool GetModuleInitializer##name() { return register_module_initializer_##name; } \
  void ModuleInitializer_##name##_body()

// Declarations for use from other files.
#define VELANTRA_DECLARE_MODULE_INITIALIZER(name) \
  void ModuleInitializer_##name();                \
  bool GetModuleInitializer##name()
