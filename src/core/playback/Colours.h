#pragma once

#include <QtGlobal>

namespace belvox {

// Caption colours that carry state (paused, loop on), as 0x00BBGGRR words: the layout in
// which the window's colours are stored. rgb() turns one into 0xRRGGBB for a QColor.
namespace Colour {
constexpr quint32 Red = 0x0000FF;
constexpr quint32 Green = 0x008000;
constexpr quint32 Teal = 0x808000;

constexpr quint32 rgb(quint32 bgr)
{
    return ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
}
} // namespace Colour

} // namespace belvox
