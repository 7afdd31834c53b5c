// The protobuf library is not built with ThreadSanitizer, but its map-field
// header gives MapFieldBase two more members when __SANITIZE_THREAD__ is
// defined. Code of the sanitizer's tree would then lay map fields out
// differently from the library that reads them by reflection (text format,
// descriptors, debug strings) and crash there. Seen without the macro, the
// header matches the library.
#pragma push_macro("__SANITIZE_THREAD__")
#undef __SANITIZE_THREAD__
#include_next <google/protobuf/map_field.h>
#pragma pop_macro("__SANITIZE_THREAD__")
