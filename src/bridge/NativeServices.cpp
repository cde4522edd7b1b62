#include "bridge/NativeServices.h"

NativeServices& NativeServices::shared() {
    static NativeServices s;
    return s;
}
