/*
 * Turns a plain description of a machine's graphics abilities into an ordered list of devices to
 * try, and into text for reports. DeviceOrder tests the offer against two thresholds, a feature
 * level and a shader model, and appends a kind for each test passed, so the order of its
 * statements is the order of preference. The other functions only name or classify the results;
 * nothing here keeps state or calls Direct3D.
 */
#include "gpu/DeviceChoice.h"

namespace {

constexpr uint32_t kLevel10 = 0xA000;
constexpr uint32_t kShaderModel2 = 0x200;

// Direct3D 9 on the graphics chip draws our pictures and runs our pixel programs (ps_2_0).
bool HalDraws(const TDeviceOffer& offer) {
  return offer.Hal && offer.PixelShaderVersion >= kShaderModel2 && offer.TexturesOfAnySize;
}

// The major number is the top hex digit of the 16-bit level and the minor the next one: 0x9300
// gives "9_3", 0xA100 gives "10_1".
std::string LevelText(uint32_t level) {
  return std::to_string(level >> 12) + "_" + std::to_string((level >> 8) & 0xF);
}

std::string VersionText(uint32_t version) {
  return std::to_string(version >> 8) + "." + std::to_string(version & 0xFF);
}

}  // namespace

// An offer may add several kinds. With WARP, pixel shader 2.0 and vertex shader 1.1 on the chip,
// the result is Warp, then Direct3D9SoftwareVertices.
std::vector<TDeviceKind> DeviceOrder(const TDeviceOffer& offer) {
  std::vector<TDeviceKind> order;
  if (offer.HardwareLevel >= kLevel10) order.push_back(TDeviceKind::Direct3D11Hardware);
  // Our vertex programs are vs_2_0 code: hardware of that shader model runs them.
  if (HalDraws(offer) && offer.HardwareVertexProcessing && offer.VertexShaderVersion >= kShaderModel2)
    order.push_back(TDeviceKind::Direct3D9Hardware);
  if (offer.Warp) order.push_back(TDeviceKind::Warp);
  // The Direct3D 9 run-time runs any vertex program on the processor, for any chip that draws.
  if (HalDraws(offer)) order.push_back(TDeviceKind::Direct3D9SoftwareVertices);
  if (offer.Reference) order.push_back(TDeviceKind::Direct3D9Reference);
  return order;
}

bool IsDirect3D11(TDeviceKind kind) { return kind == TDeviceKind::Direct3D11Hardware || kind == TDeviceKind::Warp; }

const char* DeviceKindName(TDeviceKind kind) {
  switch (kind) {
    case TDeviceKind::Direct3D11Hardware: return "Direct3D 11 hardware";
    case TDeviceKind::Direct3D9Hardware: return "Direct3D 9 hardware";
    case TDeviceKind::Warp: return "WARP";
    case TDeviceKind::Direct3D9SoftwareVertices: return "Direct3D 9 with software vertex processing";
    case TDeviceKind::Direct3D9Reference: return "Direct3D 9 reference rasteriser";
  }
  // Reached only by a value outside the enumeration; the switch has no default.
  return "unknown";
}

std::string DescribeOffer(const TDeviceOffer& offer) {
  std::string text = "Direct3D 11 hardware: ";
  text += offer.HardwareLevel != 0 ? "feature level " + LevelText(offer.HardwareLevel) : "none";
  text += offer.Warp ? "; WARP: yes" : "; WARP: none";
  text += "; Direct3D 9: ";
  // Shader versions are printed only when there is a chip to have them.
  if (!offer.Hal) {
    text += "no graphics chip";
  } else {
    text += "pixel shader " + VersionText(offer.PixelShaderVersion) + ", vertex shader " +
            VersionText(offer.VertexShaderVersion) +
            (offer.HardwareVertexProcessing ? ", hardware vertex processing" : ", no hardware vertex processing") +
            (offer.TexturesOfAnySize ? "" : ", textures of powers of two only");
  }
  if (offer.Reference) text += "; reference rasteriser";
  return text;
}
