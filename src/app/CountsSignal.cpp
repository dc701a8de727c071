#include "app/CountsSignal.h"

CountsSignal *CountsSignal::shared()
{
    // Never destroyed: a screen may still disconnect while the program exits.
    static CountsSignal *instance = new CountsSignal;
    return instance;
}
