#include "engine/MultiDrive.h"

namespace sorkel
{

const double MultiDrive::a0 = MultiDrive::softClip25(0.04);
const double MultiDrive::b0 = MultiDrive::softClip6(0.12);

} // namespace sorkel
