#include "frmShootingRangeU.h"

#include <cerrno>
#include <cstring>

#include "SimpleTextureMaterialSourceU.h"
#include "app/MediaPlayer.h"
#include "app/Timer.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "gpu/LightMaterial.h"
#include "scene/Objects3D.h"

TfrmShootingRange* frmShootingRange = nullptr;

TfrmShootingRange::TfrmShootingRange(TComponent* owner) : TForm3D(owner) {
  FPublished.Method("Form3DCreate", TNotifyEvent([this](TComponent* s) { Form3DCreate(s); }));
  FPublished.Method("Form3DKeyDown",
                    TKeyEvent([this](TComponent* s, uint16_t& key, char16_t& keyChar, TShiftState shift) {
                      Form3DKeyDown(s, key, keyChar, shift);
                    }));
  FPublished.Method("Form3DMouseDown",
                    TMouseEvent([this](TComponent* s, TMouseButton button, TShiftState shift, float x, float y) {
                      Form3DMouseDown(s, button, shift, x, y);
                    }));
  FPublished.Method("tmrPlanShootTimer", TNotifyEvent([this](TComponent* s) { tmrPlanShootTimer(s); }));
  FPublished.Method("tmrHideplnFileTimer", TNotifyEvent([this](TComponent* s) { tmrHideplnFileTimer(s); }));
  FPublished.Method("tmrStopAudioShootTimer",
                    TNotifyEvent([this](TComponent* s) { tmrStopAudioShootTimer(s); }));
  FPublished.Method("tmrHideDuckTimer", TNotifyEvent([this](TComponent* s) { tmrHideDuckTimer(s); }));
  FPublished.Method("tmrFallDuckTimer", TNotifyEvent([this](TComponent* s) { tmrFallDuckTimer(s); }));

  FPublished.Field("Light1", &Light1);
  FPublished.Field("pnlBackground", &pnlBackground);
  FPublished.Field("Cylinder1", &Cylinder1);
  FPublished.Field("Cylinder2", &Cylinder2);
  FPublished.Field("plnFire", &plnFire);
  FPublished.Field("DuckModel", &DuckModel);
  FPublished.Field("LightMaterialSource1", &LightMaterialSource1);
  FPublished.Field("LightMaterialSource2", &LightMaterialSource2);
  FPublished.Field("DuckModelMat01", &DuckModelMat01);
  FPublished.Field("DuckModelMat02", &DuckModelMat02);
  FPublished.Field("tmrHideplnFile", &tmrHideplnFile);
  FPublished.Field("tmrStopAudioShoot", &tmrStopAudioShoot);
  FPublished.Field("tmrPlanShoot", &tmrPlanShoot);
  FPublished.Field("tmrHideDuck", &tmrHideDuck);
  FPublished.Field("tmrFallDuck", &tmrFallDuck);
  FPublished.Field("Player", &Player);
}

// ---- Start-up ----

void TfrmShootingRange::Form3DCreate(TComponent* Sender) {
  fShootEnabled = false;
  OnTouch = [this](TComponent* s, const TTouches& touches, TTouchAction action) { TouchEvent(s, touches, action); };
  // Neither is drawn before it is wanted.
  plnFire->SetVisible(false);
  DuckModel->SetVisible(false);
  CreateMaterials();
  PrepareSounds();
  AssignMaterials();
  PrepareScene();
  PlanShoot();
}

void TfrmShootingRange::CreateMaterials() {
  fBackGroundTexMat = New<TSimpleTextureMaterialSource>(this);
  fBackGroundTexMat->SetImageResName("jpgbackground");
  fFireTexMat = New<TSimpleTextureMaterialSource>(this);
  fFireTexMat->SetImageResName("pngflash");
  fDuckMat = New<TSimpleTextureMaterialSource>(this);
  fDuckMat->SetImageResName("ducktexture");
  fDuckWreckMat = New<TSimpleTextureMaterialSource>(this);
  fDuckWreckMat->SetImageResName("duckwrecktexture");
}

void TfrmShootingRange::PrepareSounds() {
  fShootSoundFileName = WriteTempFileFromResources("shootMP3", "shoot.mp3");
}

void TfrmShootingRange::AssignMaterials() {
  pnlBackground->SetMaterialSource(fBackGroundTexMat);
  plnFire->SetMaterialSource(fFireTexMat);
}

void TfrmShootingRange::PrepareScene() {
  fstepinsec = 0;
  fAccelerationMul = 9.8;
  fFallRatationSpeed = Random(10) / 10.0;
  fFallDirection = (Random(10) - 5) / 10.0;
  fStartDuckPosition = DuckModel->Position();
  fStartDuckAngles = DuckModel->RotationAngle();
}

std::string WriteTempFileFromResources(const std::string& AResourceName, const std::string& AFileName) {
  std::string result;
  // A missing resource ends here: no folder asked for, no file touched.
  TResourceStream ResStream(AResourceName);
  const std::string folder = TPath::GetTempPath();
  // Without a temporary folder there is nowhere safe to write; never fall back to the working
  // folder or the file-system root.
  if (folder.empty())
    throw EFCreateError(Format("Cannot create file \"%s\". %s", {AFileName, std::strerror(ENOENT)}));
  result = TPath::Combine(folder, AFileName);
  ResStream.SetPosition(0);
  ResStream.SaveToFile(result);
  return result;
}

// ---- The duck cycle ----

void TfrmShootingRange::PlanShoot() {
  const int32_t r = Random(5000);
  tmrPlanShoot->SetInterval(static_cast<uint32_t>(5000 + r / 2));
  tmrPlanShoot->SetEnabled(true);
}

void TfrmShootingRange::tmrPlanShootTimer(TComponent* Sender) {
  tmrPlanShoot->SetEnabled(false);
  PrepareShoot();
  // Armed only once the duck is up; a failed preparation leaves shooting disarmed.
  fShootEnabled = true;
}

void TfrmShootingRange::PrepareShoot() {
  if (Player->State() == TMediaState::Playing) Player->Stop();
  Player->SetFileName(fShootSoundFileName);  // opened anew for every duck
  Player->SetCurrentTime(0);
  VetDuck();
  DuckModel->SetVisible(true);
}

void TfrmShootingRange::VetDuck() {
  tmrFallDuck->SetEnabled(false);  // the previous duck stops falling
  for (TMesh* mesh : DuckModel->MeshCollection()) mesh->SetMaterialSource(fDuckMat);
  // From the identity, so every duck stands in exactly the same pose however the last one fell.
  DuckModel->ResetRotationAngle();
  DuckModel->SetPosition(fStartDuckPosition);
  DuckModel->SetRotationAngle(fStartDuckAngles);
  fstepinsec = 0;
  fFallRatationSpeed = Random(10) / 10.0;
  fFallDirection = (Random(10) - 5) / 10.0;
}

void TfrmShootingRange::Shoot() {
  if (!fShootEnabled) return;
  fShootEnabled = false;
  plnFire->SetVisible(true);
  Player->Play();
  WreckDuck();
  tmrHideplnFile->SetEnabled(true);
  tmrStopAudioShoot->SetEnabled(true);
  tmrHideDuck->SetEnabled(true);
  // The next duck is counted from the shot, not from when this one vanishes.
  PlanShoot();
}

void TfrmShootingRange::WreckDuck() {
  for (TMesh* mesh : DuckModel->MeshCollection()) mesh->SetMaterialSource(fDuckWreckMat);
  fTickStartFallDuck = GetTickCount();
  tmrFallDuck->SetEnabled(true);
}

void TfrmShootingRange::tmrHideplnFileTimer(TComponent* Sender) {
  tmrHideplnFile->SetEnabled(false);
  plnFire->SetVisible(false);
}

void TfrmShootingRange::tmrHideDuckTimer(TComponent* Sender) {
  tmrHideDuck->SetEnabled(false);
  // The fall timer runs on; the next duck's preparation stops it.
  DuckModel->SetVisible(false);
}

void TfrmShootingRange::tmrStopAudioShootTimer(TComponent* Sender) {
  tmrStopAudioShoot->SetEnabled(false);
  Player->Stop();
}

// One fall step, from the time that has really passed since the last one, so a late or uneven
// timer changes how smooth the fall looks but not where the duck is.
void TfrmShootingRange::tmrFallDuckTimer(TComponent* Sender) {
  const uint32_t tick = GetTickCount();
  const uint32_t step = tick - fTickStartFallDuck;  // right across the tick's wrap
  fstepinsec = fstepinsec + step / 1000.0;
  fTickStartFallDuck = tick;
  // Tumble about X until the angle, as it reads back, reaches 260.
  const double x = DuckModel->RotationAngle().X;
  if (x < 260) DuckModel->SetRotationAngleX(static_cast<float>(x + step * 0.2 * fFallRatationSpeed));
  // Roll about Z all the way down.
  const double z = DuckModel->RotationAngle().Z;
  DuckModel->SetRotationAngleZ(static_cast<float>(z + step * 0.2 * fFallDirection));
  DuckModel->SetPositionY(
      static_cast<float>(fStartDuckPosition.Y + fAccelerationMul * fstepinsec * fstepinsec / 2));
}

// ---- Input ----

void TfrmShootingRange::Form3DKeyDown(TComponent* Sender, uint16_t& Key, char16_t& KeyChar, TShiftState Shift) {
  if (Key == vkEscape)
    Close();
  else
    Shoot();
}

void TfrmShootingRange::Form3DMouseDown(TComponent* Sender, TMouseButton Button, TShiftState Shift, float X,
                                        float Y) {
  Shoot();
}

void TfrmShootingRange::TouchEvent(TComponent* Sender, const TTouches& Touches, TTouchAction Action) {
  if (Action == TTouchAction::Down) Shoot();
}
