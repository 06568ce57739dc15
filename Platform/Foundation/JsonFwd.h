#pragma once

// For headers of records that declare their JSON coding without pulling in the JSON layer.
namespace platform::json {
class Value;
class Object;
class ObjectWriter;
class ArrayWriter;
} // namespace platform::json
