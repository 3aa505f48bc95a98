#pragma once

class QPainter;

// The surface a button paint draws on.
class TCanvas {
public:
    QPainter* painter = nullptr;
};
