// <windows.h> as the platform's Windows files include it: lean, Unicode, and without the macros
// and declarations that clash with the platform's own names (GetTickCount, TPath::GetTempPath,
// TPlatformBackend::CreateWindow, ...). Use the W functions by their full names.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// The platform has its own GetTickCount(); the system's one is reached as GetTickCount64().
#define GetTickCount BfSystemGetTickCountHidden
#include <windows.h>
#undef GetTickCount
#undef GetTempPath
#undef CreateWindow
#undef CreateFile
#undef MessageBox
#undef LoadIcon
#undef DrawText
#undef GetMessage
#undef PostMessage
#undef SendMessage
#undef FindResource
#undef LoadImage
#undef GetObject
