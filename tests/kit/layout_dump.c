/* Prints every field of the block as "name offset size", straight from the
 * C header as the compiler lays it out; the Python module's test compares its
 * own layout with this. */
#include <stddef.h>
#include <stdio.h>

#include "morvane/provider.h"

#define F(field) \
    printf("%s %u %u\n", #field, (unsigned)offsetof(ProviderData, field), (unsigned)sizeof(((ProviderData*)0)->field));

#define HEAD(P)                                                                                                     \
    F(P.mode) F(P.reserved0) F(P.rotation.w) F(P.rotation.x) F(P.rotation.y) F(P.rotation.z) F(P.euler.unused) \
        F(P.euler.yaw) F(P.euler.pitch) F(P.euler.roll) F(P.position)

#define CONTROLLER(C) \
    HEAD(C.head)      \
    F(C.reserved1) F(C.buttons) F(C.reserved2) F(C.axes) F(C.reserved3) F(C.hapticAmplitude) F(C.reserved4)

int main(void) {
    F(statusFlags) F(deviceFlags) F(monitorHash) F(secondsFromVsyncToPhotons) F(ipd) F(projectionX) F(projectionY)
    F(distortionScale) F(distortionZoom) F(distortionK0) F(distortionK1) F(distortionK2) F(distortionK3)
    F(lensCenterOffsetX) F(lensCenterOffsetY) F(chromaRed0) F(chromaRed1) F(chromaBlue0) F(chromaBlue1)
    F(distortionAspect) F(stretchVertical) F(reserved0) F(rotationSmoothing)
    HEAD(hmd)
    CONTROLLER(left)
    CONTROLLER(right)
    F(reserved1)
    printf("sizeof %u 0\n", (unsigned)sizeof(ProviderData));
    return 0;
}
