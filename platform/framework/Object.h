#pragma once
// The framework's base object: held by shared pointers, never copied.
#include <memory>

namespace fw {

// Root of the framework's reference types (dictionaries, file handles, memory
// blocks, and the system's own object bindings). Held through shared_ptr.
class Object : public std::enable_shared_from_this<Object> {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;
};

using ObjectRef = std::shared_ptr<Object>;

} // namespace fw
