/* Basic type aliases shared by every module of the firmware. */
#ifndef V_TYPEDEFS_H
#define V_TYPEDEFS_H

#include <stdint.h>

typedef char char_t;
typedef int bool_t;
typedef int int_t;
typedef long long_t;
typedef unsigned long ulong_t;
typedef long double float128_t;

#endif /* V_TYPEDEFS_H */
