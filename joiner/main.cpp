/*
 * Creates the application before the form, as Qt widgets require, then runs the event loop.
 */
#include <QApplication>

#include "joiner/xvfp.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName("Tessaroy");
    tessaroy::TForm1 form1;
    form1.show();
    return QApplication::exec();
}
