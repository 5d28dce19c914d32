/*
 * Places count tiles in a near-square grid, splitting each axis proportionally once the gaps are
 * taken out.
 */
#include "platform/window/grid_layout.h"

#include <algorithm>

void GridShape(int count, int* columns, int* rows) {
  *columns = *rows = 0;
  if (count <= 0) return;
  int c = 1;
  while (c * c < count) ++c;
  *columns = c;
  *rows = (count + c - 1) / c;
}

namespace {
// Start and length of cell i of n along an axis of the given length.
void Cell(int i, int n, int length, int gap, int* start, int* size) {
  // Example: length 100, 3 cells, gap 5: room 90, cells start at 0, 35 and 70, each 30 long.
  const long long room = std::max(0, length - gap * (n - 1));
  const int begin = static_cast<int>(room * i / n);
  const int end = static_cast<int>(room * (i + 1) / n);
  *start = begin + gap * i;
  *size = std::max(1, end - begin);
}
}  // namespace

std::vector<CTileRect> LayOutGrid(int count, int width, int height, int gap) {
  int columns = 0, rows = 0;
  GridShape(count, &columns, &rows);
  // For count 0 the loop never runs, so a zero column count is never divided by.
  std::vector<CTileRect> tiles(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    CTileRect& t = tiles[static_cast<size_t>(i)];
    Cell(i % columns, columns, width, gap, &t.x, &t.width);
    Cell(i / columns, rows, height, gap, &t.y, &t.height);
  }
  return tiles;
}
