/* A d3d11.dll whose device creation always fails, for the test of the fallback to Direct3D 9:
 * it lies beside that test's program, which runs with WINEDLLOVERRIDES=d3d11=n so that Wine
 * loads it rather than its own (on Windows a DLL beside the program would not replace a system
 * one). It counts the calls, so the test can tell that it was the one asked. */
#include <windows.h>  /* DXGI_ERROR_UNSUPPORTED */

static volatile LONG calls;


__declspec(dllexport) HRESULT WINAPI D3D11CreateDevice(void* adapter, int driverType, HMODULE software, UINT flags,
                                                       const void* featureLevels, UINT levelCount, UINT sdkVersion,
                                                       void** device, void* featureLevel, void** context) {
  InterlockedIncrement(&calls);
  if (device) *device = NULL;
  if (context) *context = NULL;
  return DXGI_ERROR_UNSUPPORTED;
}

__declspec(dllexport) HRESULT WINAPI D3D11CreateDeviceAndSwapChain(void* adapter, int driverType, HMODULE software,
                                                                   UINT flags, const void* featureLevels,
                                                                   UINT levelCount, UINT sdkVersion,
                                                                   const void* swapChainDesc, void** swapChain,
                                                                   void** device, void* featureLevel, void** context) {
  InterlockedIncrement(&calls);
  if (swapChain) *swapChain = NULL;
  if (device) *device = NULL;
  if (context) *context = NULL;
  return DXGI_ERROR_UNSUPPORTED;
}

__declspec(dllexport) LONG WINAPI BrakenfoldStubDeviceCalls(void) { return calls; }
