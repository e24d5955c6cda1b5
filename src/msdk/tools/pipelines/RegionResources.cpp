/*
 * Destroying a region closes its task pool while the session member is still open.
 */
#include "msdk/tools/pipelines/RegionResources.h"

RegionResources::~RegionResources() { TaskPool.Close(); }
