// shadercomp: compiles and assembles shader programs with d3dcompiler_47.dll, the only HLSL
// compiler these machines have (Wine's). Cross-built with MinGW-w64 and run under Wine by
// tools/shaders/generate.py.
//
//   shadercomp job...
//     compile <source.hlsl> <entry> <profile> <output>   D3DCompile, default flags
//     assemble <source.asm> <output>                     D3DAssemble
//     disassemble <code> <output.txt>                    D3DDisassemble, for reading
//
// Jobs run in the order given; the first failure ends the run with the compiler's messages and
// exit status 1. The DLL is loaded at run time and its entry points looked up by name (the
// MinGW-w64 import libraries lack D3DAssemble), so nothing is linked against it.
#include <windows.h>

#include <d3dcompiler.h>  // types only

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TCompile = HRESULT(WINAPI*)(const void* data, SIZE_T size, const char* name, const D3D_SHADER_MACRO* defines,
                                  ID3DInclude* include, const char* entry, const char* profile, UINT flags,
                                  UINT effectFlags, ID3DBlob** code, ID3DBlob** messages);
using TAssemble = HRESULT(WINAPI*)(const void* data, SIZE_T size, const char* name, const D3D_SHADER_MACRO* defines,
                                   ID3DInclude* include, UINT flags, ID3DBlob** code, ID3DBlob** messages);
using TDisassemble = HRESULT(WINAPI*)(const void* data, SIZE_T size, UINT flags, const char* comments,
                                      ID3DBlob** text);

// Owns one blob the compiler hands out.
class TBlob {
public:
  TBlob() = default;
  TBlob(const TBlob&) = delete;
  TBlob& operator=(const TBlob&) = delete;
  ~TBlob() {
    if (FBlob != nullptr) FBlob->Release();
  }
  ID3DBlob** Out() { return &FBlob; }
  bool Empty() const { return FBlob == nullptr || FBlob->GetBufferSize() == 0; }
  const char* Data() const { return static_cast<const char*>(FBlob->GetBufferPointer()); }
  size_t Size() const { return FBlob->GetBufferSize(); }
  // Message and listing blobs hold text, usually zero-terminated.
  std::string Text() const { return Empty() ? std::string() : std::string(Data(), strnlen(Data(), Size())); }

private:
  ID3DBlob* FBlob = nullptr;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const char* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string Hex(HRESULT hr) {
  char text[16];
  snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

class TCompiler {
public:
  TCompiler() {
    FModule = LoadLibraryA("d3dcompiler_47.dll");
    if (FModule == nullptr) throw std::runtime_error("cannot load d3dcompiler_47.dll");
    FCompile = Entry<TCompile>("D3DCompile");
    FAssemble = Entry<TAssemble>("D3DAssemble");
    FDisassemble = Entry<TDisassemble>("D3DDisassemble");
  }
  TCompiler(const TCompiler&) = delete;
  TCompiler& operator=(const TCompiler&) = delete;
  ~TCompiler() { FreeLibrary(FModule); }

  void Compile(const std::string& source, const std::string& entry, const std::string& profile,
               const std::string& output) {
    std::string text = ReadFile(source);
    TBlob code, messages;
    HRESULT hr = FCompile(text.data(), text.size(), source.c_str(), nullptr, nullptr, entry.c_str(),
                          profile.c_str(), 0, 0, code.Out(), messages.Out());
    Finish(hr, code, messages, source + " (" + profile + ")", output);
  }

  void Assemble(const std::string& source, const std::string& output) {
    std::string text = ReadFile(source);
    TBlob code, messages;
    HRESULT hr = FAssemble(text.data(), text.size(), source.c_str(), nullptr, nullptr, 0, code.Out(),
                           messages.Out());
    Finish(hr, code, messages, source, output);
  }

  void Disassemble(const std::string& input, const std::string& output) {
    std::string code = ReadFile(input);
    TBlob text;
    HRESULT hr = FDisassemble(code.data(), code.size(), 0, nullptr, text.Out());
    if (FAILED(hr) || text.Empty()) throw std::runtime_error(input + ": cannot disassemble (" + Hex(hr) + ")");
    std::string listing = text.Text();
    WriteFile(output, listing.data(), listing.size());
  }

private:
  template <typename TFunction>
  TFunction Entry(const char* name) {
    FARPROC entry = GetProcAddress(FModule, name);
    if (entry == nullptr) throw std::runtime_error(std::string("d3dcompiler_47.dll has no ") + name);
    // Through the generic function pointer type, which converts to any other.
    return reinterpret_cast<TFunction>(reinterpret_cast<void (*)()>(entry));
  }

  // Warnings are shown and the code kept; an error, or no code at all, fails the run.
  static void Finish(HRESULT hr, const TBlob& code, const TBlob& messages, const std::string& what,
                     const std::string& output) {
    if (!messages.Empty()) fprintf(stderr, "%s\n", messages.Text().c_str());
    if (FAILED(hr) || code.Empty()) throw std::runtime_error(what + ": failed (" + Hex(hr) + ")");
    WriteFile(output, code.Data(), code.Size());
  }

  HMODULE FModule = nullptr;
  TCompile FCompile = nullptr;
  TAssemble FAssemble = nullptr;
  TDisassemble FDisassemble = nullptr;
};

void RunJobs(const std::vector<std::string>& args) {
  if (args.empty()) throw std::runtime_error("usage: shadercomp compile|assemble|disassemble ...");
  TCompiler compiler;
  size_t i = 0;
  auto take = [&](const std::string& job, size_t count) {
    if (args.size() - i < count) throw std::runtime_error("'" + job + "' needs " + std::to_string(count) + " arguments");
    i += count;
    return &args[i - count];
  };
  while (i < args.size()) {
    const std::string job = args[i++];
    if (job == "compile") {
      const std::string* a = take(job, 4);
      compiler.Compile(a[0], a[1], a[2], a[3]);
    } else if (job == "assemble") {
      const std::string* a = take(job, 2);
      compiler.Assemble(a[0], a[1]);
    } else if (job == "disassemble") {
      const std::string* a = take(job, 2);
      compiler.Disassemble(a[0], a[1]);
    } else {
      throw std::runtime_error("unknown job '" + job + "'");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    RunJobs(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    fprintf(stderr, "shadercomp: %s\n", e.what());
    return 1;
  }
  return 0;
}
