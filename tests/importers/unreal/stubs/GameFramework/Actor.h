/*
 * Declares AActor, which has no root component (it returns null) and always reports itself
 * initialized.
 */
#pragma once
#include "CoreMinimal.h"
#include "Components/ActorComponent.h"

class AActor : public UObject
{
public:
    USceneComponent* GetRootComponent() const { return nullptr; }
    bool IsActorInitialized() const { return true; }
};
