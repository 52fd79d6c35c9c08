/* Prints every field of the block as "name offset size", straight from the
 * C header as the compiler lays it out; the Python module's test compares its
 * own layout with this. */
#include <stddef.h>
#include <stdio.h>

#include "morvane/provider.h"

/* Prints the compiler's own layout of the block as text, so that another implementation of the
   layout can be compared with it. The table is filled at compile time, one entry for each member
   named in it, and main walks it in order and ends with a line for the whole struct. Names,
   offsets and sizes therefore come from the header and not from numbers kept by hand. */
struct Field {
    const char* name;
    size_t offset;
    size_t size;
};

/* One spelling of the member yields all three values, so the printed name cannot drift from what
   was measured; a nested member keeps its dotted path, as in "hmd.euler.yaw". sizeof does not
   evaluate its operand, so the null pointer is never followed. */
#define FIELD(member) \
    { #member, offsetof(ProviderData, member), sizeof(((ProviderData*)0)->member) }

/* A member added to ProviderData needs an entry here as well, or it is not printed. */
static const struct Field kFields[] = {
    FIELD(statusFlags),
    FIELD(deviceFlags),
    FIELD(monitorHash),
    FIELD(secondsFromVsyncToPhotons),
    FIELD(ipd),
    FIELD(projectionX),
    FIELD(projectionY),
    FIELD(distortionScale),
    FIELD(distortionZoom),
    FIELD(distortionK0),
    FIELD(distortionK1),
    FIELD(distortionK2),
    FIELD(distortionK3),
    FIELD(lensCenterOffsetX),
    FIELD(lensCenterOffsetY),
    FIELD(chromaRed0),
    FIELD(chromaRed1),
    FIELD(chromaBlue0),
    FIELD(chromaBlue1),
    FIELD(distortionAspect),
    FIELD(stretchVertical),
    FIELD(reserved0),
    FIELD(rotationSmoothing),
    FIELD(hmd.mode),
    FIELD(hmd.reserved0),
    FIELD(hmd.rotation.w),
    FIELD(hmd.rotation.x),
    FIELD(hmd.rotation.y),
    FIELD(hmd.rotation.z),
    FIELD(hmd.euler.unused),
    FIELD(hmd.euler.yaw),
    FIELD(hmd.euler.pitch),
    FIELD(hmd.euler.roll),
    FIELD(hmd.position),
    FIELD(left.head.mode),
    FIELD(left.head.reserved0),
    FIELD(left.head.rotation.w),
    FIELD(left.head.rotation.x),
    FIELD(left.head.rotation.y),
    FIELD(left.head.rotation.z),
    FIELD(left.head.euler.unused),
    FIELD(left.head.euler.yaw),
    FIELD(left.head.euler.pitch),
    FIELD(left.head.euler.roll),
    FIELD(left.head.position),
    FIELD(left.reserved1),
    FIELD(left.buttons),
    FIELD(left.reserved2),
    FIELD(left.axes),
    FIELD(left.reserved3),
    FIELD(left.hapticAmplitude),
    FIELD(left.reserved4),
    FIELD(right.head.mode),
    FIELD(right.head.reserved0),
    FIELD(right.head.rotation.w),
    FIELD(right.head.rotation.x),
    FIELD(right.head.rotation.y),
    FIELD(right.head.rotation.z),
    FIELD(right.head.euler.unused),
    FIELD(right.head.euler.yaw),
    FIELD(right.head.euler.pitch),
    FIELD(right.head.euler.roll),
    FIELD(right.head.position),
    FIELD(right.reserved1),
    FIELD(right.buttons),
    FIELD(right.reserved2),
    FIELD(right.axes),
    FIELD(right.reserved3),
    FIELD(right.hapticAmplitude),
    FIELD(right.reserved4),
    FIELD(reserved1),
};

int main(void) {
    for (size_t i = 0; i < sizeof kFields / sizeof kFields[0]; ++i) {
        /* The casts make the arguments match %u, since size_t can be wider than unsigned. */
        printf("%s %u %u\n", kFields[i].name, (unsigned)kFields[i].offset, (unsigned)kFields[i].size);
    }
    /* Keeps the three columns of the other lines: the total stands in the offset column and 0
       fills the last. It also shows padding at the end of the struct, which no member's offset
       reveals. */
    printf("sizeof %u 0\n", (unsigned)sizeof(ProviderData));
    return 0;
}
