/*
 * Builds an empty widget without a frame, fixed at 566 by 439.
 */
#include "joiner/xvfp.h"

namespace tessaroy {

TForm1::TForm1(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint)
{
    setFixedSize(566, 439);
}

}  // namespace tessaroy
