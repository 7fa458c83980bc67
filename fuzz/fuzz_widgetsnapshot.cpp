// The snapshot the widget reads from the shared settings, which any program of the
// user can write. Whatever loads must store and load again unchanged.
#include "CarStore/WidgetSnapshot.h"
#include "Foundation/SettingsStore.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    MemorySettingsStore store;
    store.setValue(WidgetSnapshot::key, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const std::optional<WidgetSnapshot> loaded = WidgetSnapshot::load(store);
    if (!loaded)
        return 0;
    MemorySettingsStore copy;
    loaded->save(copy);
    FUZZ_CHECK(WidgetSnapshot::load(copy) == loaded);
    return 0;
}
