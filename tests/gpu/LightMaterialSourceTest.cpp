/*
 * Feeds stored property values to a light material source through ReadProperty, then checks the
 * material's values, the number of repaints and the errors for bad input.
 */
#include <gtest/gtest.h>

#include <memory>

#include "TestPictures.h"
#include "core/Exceptions.h"
#include "core/Filer.h"
#include "gpu/LightMaterial.h"

TEST(LightMaterialSource, ReadsItsStoredProperties) {
  RegisterLightMaterialSource();
  // The second call checks that registering the class again is accepted.
  RegisterLightMaterialSource();
  ASSERT_TRUE(IsComponentClassRegistered("TLightMaterialSource"));

  std::unique_ptr<TLightMaterialSource> source(New<TLightMaterialSource>(nullptr));
  EXPECT_STREQ("TLightMaterialSource", source->ClassName());
  TReader reader(source.get(), nullptr);
  int repaints = 0;
  std::function<void()> repaint = [&] { ++repaints; };
  source->AddUser(&repaint);

  // ARGB FF606060 stored as a signed 32-bit integer.
  const int64_t gray60 = static_cast<int32_t>(0xFF606060u);
  EXPECT_TRUE(source->ReadProperty("Diffuse", TPropValue::Ident("claGray"), reader));
  EXPECT_TRUE(source->ReadProperty("Ambient", TPropValue::Ident("claBlack"), reader));
  EXPECT_TRUE(source->ReadProperty("Emissive", TPropValue::Ident("claNull"), reader));
  EXPECT_TRUE(source->ReadProperty("Specular", TPropValue::Integer(gray60), reader));
  EXPECT_TRUE(source->ReadProperty("Shininess", TPropValue::Integer(12), reader));
  // Nine bytes of 50 are three RGB pixels in one row; 50 is 0x32, hence 0xFF323232 for the last
  // pixel below.
  EXPECT_TRUE(source->ReadProperty("Texture.PNG", TPropValue::Binary(EncodePng(TPngColour::Rgb, 3, std::vector<uint8_t>(9, 50))), reader));
  // A name the source does not take is answered with false, while a known name with a bad value
  // throws, as the end of the test shows.
  EXPECT_FALSE(source->ReadProperty("Opacity", TPropValue::Integer(1), reader));

  const TLightMaterial& m = *source->LightMaterial();
  EXPECT_EQ(0xFF808080u, m.Diffuse());
  EXPECT_EQ(0xFF000000u, m.Ambient());
  EXPECT_EQ(0x00000000u, m.Emissive());
  EXPECT_EQ(0xFF606060u, m.Specular());
  EXPECT_EQ(12, m.Shininess());
  EXPECT_EQ(3, m.Texture().Width());
  EXPECT_EQ(0xFF323232u, m.Texture().Pixel(2, 0));
  // Diffuse, Ambient, Shininess and the texture changed the material; Emissive and Specular were
  // stored with their default values, which changes nothing.
  EXPECT_EQ(4, repaints);

  EXPECT_THROW(source->ReadProperty("Diffuse", TPropValue::Ident("claPlaid"), reader), EPropertyError);
  EXPECT_THROW(source->ReadProperty("Texture.PNG", TPropValue::Binary({1, 2, 3}), reader), EBitmapLoadingFailed);
  // The failed load must leave the earlier picture, 3 wide, in place.
  EXPECT_EQ(3, m.Texture().Width());
  // repaint is destroyed before source, so its pointer is taken out first.
  source->RemoveUser(&repaint);
}
