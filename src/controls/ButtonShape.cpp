/*
 * Builds the button's rounded outline from its full client rectangle, using the same diameter
 * across and down.
 */
#include "ButtonShape.h"

#include "DrawHelpers.h"

QRegion RoundRectRegion(int width, int height, int diameter) {
    return RoundRectShape(TRect{0, 0, width, height}, diameter, diameter);
}
