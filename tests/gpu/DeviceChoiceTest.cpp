/*
 * Checks, from a table of machines, which Direct3D devices are chosen and in what order, and how a
 * machine's offer is put into words. Chip and NoChip build the offers that DeviceOrder and
 * DescribeOffer are given. Shader versions carry the major number in the high byte, so 0x104 is
 * reported as 1.4.
 */
#include <gtest/gtest.h>

#include "gpu/DeviceChoice.h"

namespace {

using D = TDeviceKind;

// Direct3D 9 on a graphics chip: pixel and vertex shader versions, its own vertex processing,
// textures of any size.
TDeviceOffer Chip(uint32_t hardwareLevel, bool warp, uint32_t pixel, uint32_t vertex, bool hardwareVertices,
                  bool anySize = true) {
  TDeviceOffer offer;
  offer.HardwareLevel = hardwareLevel;
  offer.Warp = warp;
  offer.Hal = true;
  offer.PixelShaderVersion = pixel;
  offer.VertexShaderVersion = vertex;
  offer.HardwareVertexProcessing = hardwareVertices;
  offer.TexturesOfAnySize = anySize;
  return offer;
}

// Sets neither Hal nor the other Direct3D 9 chip fields, whose defaults the report words as "no
// graphics chip". A hardwareLevel of 0 is reported as no Direct3D 11 hardware.
TDeviceOffer NoChip(uint32_t hardwareLevel, bool warp, bool reference = false) {
  TDeviceOffer offer;
  offer.HardwareLevel = hardwareLevel;
  offer.Warp = warp;
  offer.Reference = reference;
  return offer;
}

}  // namespace

TEST(DeviceChoice, TheOrderFollowsWhatTheMachineOffers) {
  // Direct3D 11 hardware is listed at 0xA000 but not at 0x9300. Direct3D 9 hardware needs vertex
  // shader 2.0 run by the chip: pixel 0x200 with vertex 0x101 leaves WARP, then software vertices.
  // Pixel shader 1.4, or textures of powers of two only, rules out both of these Direct3D 9
  // devices. The reference rasteriser appears where it is the sole offer, and an empty list is a
  // valid answer.
  const struct {
    const char* Machine;
    TDeviceOffer Offer;
    std::vector<TDeviceKind> Order;
  } cases[] = {
      {"a current graphics chip", Chip(0xB100, true, 0x300, 0x300, true),
       {D::Direct3D11Hardware, D::Direct3D9Hardware, D::Warp, D::Direct3D9SoftwareVertices}},
      {"the first Direct3D 10 chips", Chip(0xA000, true, 0x300, 0x300, true),
       {D::Direct3D11Hardware, D::Direct3D9Hardware, D::Warp, D::Direct3D9SoftwareVertices}},
      // Feature level 9_3 runs none of our Direct3D 11 programs: the chip's own Direct3D 9
      // comes before drawing everything on the processor.
      {"a Direct3D 9 chip under Direct3D 11 (9_3)", Chip(0x9300, true, 0x300, 0x300, true),
       {D::Direct3D9Hardware, D::Warp, D::Direct3D9SoftwareVertices}},
      {"a vertex shader 2.0 chip", Chip(0x9100, true, 0x200, 0x200, true),
       {D::Direct3D9Hardware, D::Warp, D::Direct3D9SoftwareVertices}},
      {"pixel programs on the chip, vertices on the processor", Chip(0x9100, true, 0x200, 0x300, false),
       {D::Warp, D::Direct3D9SoftwareVertices}},
      {"vertex shader 1.1 hardware", Chip(0, true, 0x200, 0x101, true), {D::Warp, D::Direct3D9SoftwareVertices}},
      {"pixel shader 1.4 hardware", Chip(0, true, 0x104, 0x101, true), {D::Warp}},
      {"textures of powers of two only", Chip(0, true, 0x200, 0x200, true, false), {D::Warp}},
      {"no Direct3D 11 at all", Chip(0, false, 0x200, 0x200, true),
       {D::Direct3D9Hardware, D::Direct3D9SoftwareVertices}},
      {"WARP and no graphics chip", NoChip(0, true), {D::Warp}},
      {"a 9_1 device and nothing else", NoChip(0x9100, false), {}},
      {"nothing but the reference rasteriser", NoChip(0, false, true), {D::Direct3D9Reference}},
      {"nothing", NoChip(0, false), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Machine);
    // Compares the whole list, so a missing, extra or swapped device fails, and the message prints
    // the offer.
    EXPECT_EQ(DeviceOrder(c.Offer), c.Order) << DescribeOffer(c.Offer);
  }
}

TEST(DeviceChoice, TheReportSaysWhatTheMachineOffers) {
  EXPECT_EQ(DescribeOffer(Chip(0x9300, false, 0x104, 0x101, false, false)),
            "Direct3D 11 hardware: feature level 9_3; WARP: none; Direct3D 9: pixel shader 1.4, vertex shader 1.1, "
            "no hardware vertex processing, textures of powers of two only");
  EXPECT_EQ(DescribeOffer(NoChip(0, true, true)),
            "Direct3D 11 hardware: none; WARP: yes; Direct3D 9: no graphics chip; reference rasteriser");
  // WARP counts as Direct3D 11 although it draws on the processor.
  for (TDeviceKind kind : {D::Direct3D11Hardware, D::Warp}) EXPECT_TRUE(IsDirect3D11(kind)) << DeviceKindName(kind);
  for (TDeviceKind kind : {D::Direct3D9Hardware, D::Direct3D9SoftwareVertices, D::Direct3D9Reference})
    EXPECT_FALSE(IsDirect3D11(kind)) << DeviceKindName(kind);
}
