// The engine that runs gRPC's callbacks and timers in this process. gRPC's
// own starts one worker per configured processor (up to 32) when the first
// channel is made, and joins them all when the last channel goes; a run of
// this program makes one call or a few, so two workers, started when there is
// work, serve it as well.
#pragma once

namespace zarn {

// Makes gRPC use the small engine for every channel made afterwards. Call
// before the first channel; later calls do nothing.
void useSmallEventEngine();

}  // namespace zarn
