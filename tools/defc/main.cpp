// brakenfold-defc: compiles a readable window definition into the binary component record the
// game carries.
//
//   brakenfold-defc input.txt output.bin [-I dir]... [--depfile file.d]
//
// Errors are printed as "file:line: message" and end the run with exit code 1; the output is
// replaced only when the whole definition compiled.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/Streams.h"
#include "defc/DefinitionCompiler.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::cerr << "usage: brakenfold-defc input.txt output.bin [-I dir]... [--depfile file.d]\n";
  return 2;
}

// Make syntax: spaces and # escaped, absolute paths so any generator can read it.
std::string DepPath(const std::string& path) {
  std::string out;
  for (char c : fs::absolute(path).lexically_normal().string()) {
    if (c == ' ' || c == '#') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

void WriteFile(const std::string& path, const void* data, size_t size) {
  // Written beside the target and renamed, so a failed run never leaves a half file that the
  // build would take as up to date.
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
      std::remove(temp.c_str());
      throw EDefinitionError(path + ": cannot write the file");
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    std::remove(temp.c_str());
    throw EDefinitionError(path + ": cannot write the file: " + ec.message());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional, includeDirs;
  std::string depfile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-I" || arg == "--depfile") {
      if (i + 1 >= argc) return Usage();
      if (arg == "-I") includeDirs.push_back(argv[++i]);
      else depfile = argv[++i];
    } else if (arg.rfind("-I", 0) == 0) {
      includeDirs.push_back(arg.substr(2));
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return Usage();
  const std::string& input = positional[0];
  const std::string& output = positional[1];

  try {
    TCompiledDefinition compiled = CompileDefinitionFile(input, includeDirs);
    TMemoryStream record;
    WriteComponentRecord(record, compiled.Root);
    WriteFile(output, record.Bytes().data(), record.Bytes().size());
    if (!depfile.empty()) {
      std::string rule = DepPath(output) + ":";
      rule += " " + DepPath(input);
      for (const std::string& data : compiled.DataFiles) rule += " " + DepPath(data);
      rule += "\n";
      WriteFile(depfile, rule.data(), rule.size());
    }
  } catch (const Exception& e) {
    std::cerr << e.Message() << "\n";
    return 1;
  }
  return 0;
}
