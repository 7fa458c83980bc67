#pragma once

class QThreadPool;

// The threads History's cards compute on. Not Qt's global pool: Qt's raster painting splits
// its fills across that pool and waits for them, so a long computation queued there holds
// up every paint of the window.
namespace Workers {
QThreadPool* pool();
} // namespace Workers
