// The game window: a duck stands up at random moments, any key, mouse button or touch shoots
// it, it tumbles and falls, and the next one comes 5 to 7.5 seconds after the shot.
#pragma once

#include <cstdint>
#include <string>

#include "app/Forms.h"
#include "core/Filer.h"

class TCylinder;
class TLight;
class TLightMaterialSource;
class TMediaPlayer;
class TModel3D;
class TPlane;
class TSimpleTextureMaterialSource;
class TTimer;

class TfrmShootingRange : public TForm3D {
  BF_COMPONENT_CLASS(TfrmShootingRange)
public:
  explicit TfrmShootingRange(TComponent* owner);

  // The window's components, set by name when its definition is read.
  TLight* Light1 = nullptr;
  TPlane* pnlBackground = nullptr;
  TCylinder* Cylinder1 = nullptr;
  TCylinder* Cylinder2 = nullptr;
  TPlane* plnFire = nullptr;
  TModel3D* DuckModel = nullptr;
  TLightMaterialSource* LightMaterialSource1 = nullptr;
  TLightMaterialSource* LightMaterialSource2 = nullptr;
  TLightMaterialSource* DuckModelMat01 = nullptr;
  TLightMaterialSource* DuckModelMat02 = nullptr;
  TTimer* tmrHideplnFile = nullptr;
  TTimer* tmrStopAudioShoot = nullptr;
  TTimer* tmrPlanShoot = nullptr;
  TTimer* tmrHideDuck = nullptr;
  TTimer* tmrFallDuck = nullptr;
  TMediaPlayer* Player = nullptr;

  // Handlers, bound by name in the definition (TouchEvent by Form3DCreate).
  void Form3DCreate(TComponent* Sender);
  void Form3DKeyDown(TComponent* Sender, uint16_t& Key, char16_t& KeyChar, TShiftState Shift);
  void Form3DMouseDown(TComponent* Sender, TMouseButton Button, TShiftState Shift, float X, float Y);
  void TouchEvent(TComponent* Sender, const TTouches& Touches, TTouchAction Action);
  void tmrPlanShootTimer(TComponent* Sender);
  void tmrHideplnFileTimer(TComponent* Sender);
  void tmrStopAudioShootTimer(TComponent* Sender);
  void tmrHideDuckTimer(TComponent* Sender);
  void tmrFallDuckTimer(TComponent* Sender);

  const TPublishedTable* Published() const override { return &FPublished; }

private:
  friend struct TShootingRangeProbe;  // tests look at the duck cycle's state

  // Form3DCreate's steps, in the order it takes them.
  void CreateMaterials();
  void PrepareSounds();
  void AssignMaterials();
  void PrepareScene();

  void PlanShoot();
  void PrepareShoot();
  void VetDuck();
  void Shoot();
  void WreckDuck();

  TSimpleTextureMaterialSource* fBackGroundTexMat = nullptr;
  TSimpleTextureMaterialSource* fFireTexMat = nullptr;
  TSimpleTextureMaterialSource* fDuckMat = nullptr;
  TSimpleTextureMaterialSource* fDuckWreckMat = nullptr;
  std::string fShootSoundFileName;
  bool fShootEnabled = false;
  TPoint3D fStartDuckPosition;
  TPoint3D fStartDuckAngles;
  uint32_t fTickStartFallDuck = 0;
  double fAccelerationMul = 0;
  double fstepinsec = 0;
  double fFallRatationSpeed = 0;
  double fFallDirection = 0;

  TPublishedTable FPublished;
};

extern TfrmShootingRange* frmShootingRange;

// Copies the carried resource into the user's temporary folder under the bare file name
// (replacing any file there) and returns the file's full path.
std::string WriteTempFileFromResources(const std::string& AResourceName, const std::string& AFileName);
