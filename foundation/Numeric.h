// Float-to-integer conversion with the x86 rule for values that do not fit:
// truncation toward zero; NaN or out of the signed 32-bit range gives -2^31.
#pragma once
#include <cstdint>
#include <cmath>

inline int32_t TruncToInt(double x)
{
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

inline int32_t TruncToInt(float x) { return TruncToInt(static_cast<double>(x)); }
