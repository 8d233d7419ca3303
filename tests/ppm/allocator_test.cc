#include <gtest/gtest.h>

#include "partexa/ppm/unit_allocator.h"

namespace partexa::ppm {
namespace {

TEST(UnitAllocatorTest, Placeholder) { EXPECT_EQ(UnitAllocator::UnitsClass(5), 4); }

}  // namespace
}  // namespace partexa::ppm
