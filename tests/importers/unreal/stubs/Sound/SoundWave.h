/*
 * Declares the sound chain USoundWave to USoundBase to UObject, so a wave converts to a base
 * pointer.
 */
#pragma once
#include "CoreMinimal.h"

class USoundBase : public UObject {};
class USoundWave : public USoundBase {};
