#include "foundation/ccstatics.h"

CCStaticObjects& CCStatics() {
    // Members are constructed in declaration order and destroyed in reverse.
    static CCStaticObjects objects;
    return objects;
}
