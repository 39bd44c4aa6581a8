/*
 * Rounds an axis position to whole steps; axes count from 1, and at() throws outside 1 to 5.
 */
#include "node_state.h"

#include <cmath>

qint64 NodeSnapshot::position(int axis) const {
    return std::llround(motion.at(axis - 1).position);
}
