#include "fft_paths.h"

TransformFunction SelectTransform(std::int16_t) { return RealTransformPlain; }
