/*
 * Edits one horn's bit over a range of mask words, leaving the other horns' bits alone, or sets
 * the whole table back to all ones.
 */
#include "gui/editor/masks.h"

#include <algorithm>
#include <cstdint>

#include "gui/editor/scan_editor.h"

namespace {

// Sets or clears the horn's bit over the dumps between the marks, within the scan's dumps and
// the 1024-word table.
void change_mask(int IHORN, int m1, int m2, ScanContext& ctx, bool used) {
  const uint32_t bit = 1u << (static_cast<unsigned>(IHORN) & 31u);
  const int last = std::min<int>(ctx.header.nsample, kMaxDumps) - 1;
  // Marks 12 and 7 in a 10-dump scan change dumps 7 to 9; two marks beyond the same end leave an
  // empty range.
  const int first_dump = std::max(std::min(m1, m2), 0);
  const int last_dump = std::min(std::max(m1, m2), last);
  for (int d = first_dump; d <= last_dump; ++d) {
    uint32_t word = static_cast<uint32_t>(ctx.xheader.XH.MASK[d]);
    word = used ? (word | bit) : (word & ~bit);
    ctx.xheader.XH.MASK[d] = static_cast<int32_t>(word);
  }
}

}  // namespace

// Masking passes false because a cleared bit means the dump is not used.
void SetMask(int IHORN, int m1, int m2, ScanContext& ctx) {
  editor_log("\n Setting Mask");
  change_mask(IHORN, m1, m2, ctx, false);
}

void UnSetMask(int IHORN, int m1, int m2, ScanContext& ctx) {
  editor_log("\n Un-Setting Mask");
  change_mask(IHORN, m1, m2, ctx, true);
}

void ResetMASK(ScanContext& ctx) {
  std::fill(std::begin(ctx.xheader.XH.MASK), std::end(ctx.xheader.XH.MASK), int32_t{-1});
}
