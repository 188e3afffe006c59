// Where a sideways-scrolling strip should rest so that one of its items is
// in view: unchanged when the item is already whole in view, else the item
// centred, within the strip's scroll range.
export function stripScrollTarget({ scrollLeft, viewWidth, contentWidth, itemLeft, itemWidth }) {
  const maximum = Math.max(0, contentWidth - viewWidth);
  if (itemLeft >= scrollLeft && itemLeft + itemWidth <= scrollLeft + viewWidth) return scrollLeft;
  const centred = itemLeft - (viewWidth - itemWidth) / 2;
  return Math.min(maximum, Math.max(0, Math.round(centred)));
}
