/*
 * Declares UWorld as an empty UObject subclass, so code can hold and pass pointers to it.
 */
#pragma once
#include "CoreMinimal.h"

class UWorld : public UObject {};
