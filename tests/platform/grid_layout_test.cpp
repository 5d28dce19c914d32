#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/window/grid_layout.h"

TEST(GridLayout, ShapeIsNearSquare) {
  struct Case {
    int count, columns, rows;
  };
  const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 1}, {3, 2, 2}, {4, 2, 2}, {5, 3, 2},
                        {7, 3, 3}, {9, 3, 3}, {10, 4, 3}, {13, 4, 4}, {17, 5, 4}};
  for (const Case& c : cases) {
    int columns = -1, rows = -1;
    GridShape(c.count, &columns, &rows);
    EXPECT_EQ(columns, c.columns) << c.count;
    EXPECT_EQ(rows, c.rows) << c.count;
  }
}

// Tiles go row by row, fill the window edge to edge with the gap between
// neighbours, never overlap, and share the room to within a pixel.
TEST(GridLayout, TilesCoverTheWindowRowByRow) {
  constexpr int kGap = 2;
  struct Size {
    int width, height;
  };
  for (const Size s : {Size{640, 480}, Size{801, 401}, Size{1919, 1079}, Size{97, 61}}) {
    for (int count = 1; count <= 17; ++count) {
      SCOPED_TRACE(std::to_string(count) + " tiles in " + std::to_string(s.width) + "x" + std::to_string(s.height));
      int columns = 0, rows = 0;
      GridShape(count, &columns, &rows);
      const auto tiles = LayOutGrid(count, s.width, s.height, kGap);
      ASSERT_EQ(tiles.size(), static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) {
        const CTileRect& t = tiles[static_cast<size_t>(i)];
        const int column = i % columns, row = i / columns;
        const CTileRect& first = tiles[static_cast<size_t>(row * columns)];  // first of its row
        const CTileRect& top = tiles[static_cast<size_t>(column)];          // first of its column
        EXPECT_EQ(t.y, first.y);
        EXPECT_EQ(t.height, first.height);
        EXPECT_EQ(t.x, top.x);
        EXPECT_EQ(t.width, top.width);
        EXPECT_LE(std::abs(t.width - tiles[0].width), 1);
        EXPECT_LE(std::abs(t.height - tiles[0].height), 1);
        // Left of it the tile before, or the window's edge; above it likewise.
        const CTileRect* left = column > 0 ? &tiles[static_cast<size_t>(i - 1)] : nullptr;
        const CTileRect* above = row > 0 ? &tiles[static_cast<size_t>(i - columns)] : nullptr;
        EXPECT_EQ(t.x, left ? left->x + left->width + kGap : 0);
        EXPECT_EQ(t.y, above ? above->y + above->height + kGap : 0);
      }
      // The last column and the last row reach the window's edges.
      const CTileRect& lastColumn = tiles[static_cast<size_t>(std::min(count, columns) - 1)];
      EXPECT_EQ(lastColumn.x + lastColumn.width, s.width);
      EXPECT_EQ(tiles.back().y + tiles.back().height, s.height);
    }
  }
}

TEST(GridLayout, WindowTooSmallForTheTilesStillGivesEveryTileAPixel) {
  for (const auto& t : LayOutGrid(9, 3, 3, 2)) {
    EXPECT_GE(t.width, 1);
    EXPECT_GE(t.height, 1);
  }
  EXPECT_TRUE(LayOutGrid(0, 640, 480, 2).empty());
}
