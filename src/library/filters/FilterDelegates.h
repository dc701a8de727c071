#pragma once

// What the filter panel and the applied-filter strip ask of the library
// window after they changed the filter selections.
class FilterMenuViewControllerDelegate
{
public:
    virtual ~FilterMenuViewControllerDelegate() = default;
    virtual void updateFilters() = 0;
};

class FilterScrollerViewDelegate
{
public:
    virtual ~FilterScrollerViewDelegate() = default;
    virtual void updateFilters() = 0;
};
