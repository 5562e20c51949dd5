/*
 * Resets the context to its table defaults, then applies sensor profile 0 over them.
 */
#include "sdk/engine/context/engine_context.h"

#include "sdk/engine/context/sensor_profiles.h"

namespace kvr::engine {

void InitialiseEngineContext(EngineContext& context) {
  context = EngineContext{};
  ApplySensorProfile(context, *FindSensorProfile(0));
}

}  // namespace kvr::engine
