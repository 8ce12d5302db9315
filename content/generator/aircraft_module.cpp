// The generator module of the aircraft: the airplanes and airship packs and
// the shadow-volume caches of the casters.
#include "aircraft.h"
#include "context.h"

namespace content {

void BuildAircraft(Context& context)
{
    aircraft::BakedFlight flight = aircraft::BuildFlightPack();
    for (auto& [name, bytes] : flight.pack.Files(aircraft::kFlightPackName))
        context.Write(name, bytes);
    for (auto& [name, bytes] : flight.shadowCaches)
        context.Write(name, bytes);
    for (auto& [name, bytes] : aircraft::BuildAirshipPack().Files(aircraft::kAirshipPackName))
        context.Write(name, bytes);
}

} // namespace content
