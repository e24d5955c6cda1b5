/*
 * Closes the task pool while the session beside it still exists.
 */
#include "msdk/tools/RegionResources.h"

RegionResources::~RegionResources() { TaskPool.Close(); }
