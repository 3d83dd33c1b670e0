// What this header held now has a header of its own each; the input and
// output paths still include it, until they are rewritten.
#pragma once

#include "engine/CodecPropertyValues.h"
#include "engine/OutputDataBuffer.h"
#include "engine/StreamBuffers.h"
#include "engine/TransformCallArguments.h"
