// Test helpers for differential tests against Debian's Python protobuf
// runtime: the schema files handed to it, the script lines that load them,
// and running the script.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <set>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

namespace velantra::schema_codec::python_oracle {

inline constexpr char kPython[] = "/usr/bin/python3";

// The start of a script run as `script DIR NAMES...`: `classes` maps each
// message's full name to its class, from DIR/schemas.pb (WriteSchemas).
inline constexpr char kLoadSchemas[] = R"(
import sys
from google.protobuf import descriptor_pb2, message_factory, text_format
d = sys.argv[1]
fds = descriptor_pb2.FileDescriptorSet()
fds.ParseFromString(open(d + "/schemas.pb", "rb").read())
classes = message_factory.GetMessages(fds.file)
)";

// The command's standard output.
inline std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

// Empty when the runtime is usable, else what is missing (a skip reason).
inline std::string Missing() {
  if (access(kPython, X_OK) != 0 ||
      Output(std::string(kPython) + " -c 'import google.protobuf; print(1)' 2>/dev/null") != "1\n") {
    return "python3-protobuf is not installed (scripts/install-deps installs it)";
  }
  return "";
}

// Adds `file` after the files it imports, each once.
inline void AddWithImports(const google::protobuf::FileDescriptor* file, std::set<std::string>* seen,
                           google::protobuf::FileDescriptorSet* set) {
  if (!seen->insert(file->name()).second) return;
  for (int i = 0; i < file->dependency_count(); ++i) AddWithImports(file->dependency(i), seen, set);
  file->CopyTo(set->add_file());
}

}  // namespace velantra::schema_codec::python_oracle
