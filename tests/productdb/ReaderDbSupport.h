#pragma once

#include "app/TavrixManager.h"

#include <type_traits>

// Reader database operations run on the reader-database queue; the tests
// call them there and wait for the answer.
namespace productdbtest {

template <typename Operation>
auto onReaderQueue(Operation &&operation) -> decltype(operation())
{
    DispatchQueue &queue = TavrixManager::singletonInstance()->readerDatabaseQueue();
    if constexpr (std::is_void_v<decltype(operation())>) {
        queue.async([&] { operation(); });
        queue.waitUntilIdle();
    } else {
        decltype(operation()) result{};
        queue.async([&] { result = operation(); });
        queue.waitUntilIdle();
        return result;
    }
}

} // namespace productdbtest
