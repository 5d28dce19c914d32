#pragma once
#include <vector>

// Where each tile of a camera wall goes.
struct CTileRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const CTileRect&) const = default;
};

// Columns and rows of a near-square grid of count tiles: columns =
// ceil(sqrt(count)), rows = ceil(count / columns); 0, 0 for no tile.
void GridShape(int count, int* columns, int* rows);

// count tiles in a width x height window, row by row from the top left, gap
// pixels apart. Columns (rows) share the room left by the gaps to within a
// pixel; the last row may be short, its tiles as wide as the others. Every
// tile is at least 1x1, also in a window too small for them all.
std::vector<CTileRect> LayOutGrid(int count, int width, int height, int gap);
