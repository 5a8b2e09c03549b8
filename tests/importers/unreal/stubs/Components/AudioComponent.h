/*
 * Adds UAudioComponent on top of USceneComponent, with a finish delegate from the dynamic
 * multicast macro and three one-bit flags. Play, Stop and the setters ignore their arguments, and
 * IsPlaying always returns false.
 */
#pragma once
#include "CoreMinimal.h"
#include "Components/ActorComponent.h"
#include "Sound/SoundWave.h"

DECLARE_DYNAMIC_MULTICAST_DELEGATE(FOnAudioFinished)

class UAudioComponent : public USceneComponent
{
public:
    uint8 bAutoDestroy : 1;
    uint8 bAllowSpatialization : 1;
    uint8 bIsUISound : 1;
    FOnAudioFinished OnAudioFinished;
    void SetSound(USoundBase* NewSound) { (void) NewSound; }
    void SetVolumeMultiplier(float NewVolumeMultiplier) { (void) NewVolumeMultiplier; }
    virtual void Play(float StartTime = 0.0f) { (void) StartTime; }
    virtual void Stop() {}
    bool IsPlaying() const { return false; }
};
