"""The package version; it follows the version of the C library."""

__version__ = "0.2.0"
