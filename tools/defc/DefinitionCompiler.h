// The window definition compiler: readable text in, one component record out.
//
//   object frmMain: TfrmMain          // "object Class" alone leaves the name empty
//     Caption = 'Title'#13#10'next'   // strings: '' escapes a quote, #nn / #$hh add a character,
//     Caption = 'one' + 'two'         //   pieces join when adjacent or with + (also across lines)
//     Count = -12                     // integers: decimal or $hex, stored in the smallest tag
//     Scale.X = 0.6975501179695129    // floats: nearest 80-bit value; suffix s single,
//     Price = 12.5c                   //   d double, c currency, t date
//     Visible = True                  // True, False, nil, identifiers (dotted: Window.Name)
//     Devices = [Desktop, Phone]      // sets
//     Values = (1 'two' 3.0)          // lists; commas between items are optional
//     Items = <item Name = 'a' end item end>  // collections
//     Data = {0A0B 0C}                // binary as hex, may span lines
//     Data = file('model.bin')        // binary read from a file
//     object Child: TChild ... end    // children follow the properties
//   end
//
// Comments run from // to the end of the line. file() paths are taken from the text file's
// folder first, then from each include folder in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/Filer.h"

// Message: "<file>:<line>: <what is wrong>".
BF_EXCEPTION(EDefinitionError, Exception);

struct TDefinitionSource {
  std::string Text;
  std::string FileName;                  // as shown in messages
  std::string Folder;                    // where file() looks first
  std::vector<std::string> IncludeDirs;  // where file() looks next
  // When set, file('name') takes its data from here instead of the file system (the fuzzer's
  // texts open no file).
  std::function<std::vector<uint8_t>(const std::string& name)> ReadDataFile;
};

struct TCompiledDefinition {
  TStoredComponent Root;
  std::vector<std::string> DataFiles;  // every file() read, for build dependencies
};

TCompiledDefinition CompileDefinition(const TDefinitionSource& source);
// Reads the text file (its folder becomes the first file() folder) and compiles it.
TCompiledDefinition CompileDefinitionFile(const std::string& path,
                                          const std::vector<std::string>& includeDirs);
