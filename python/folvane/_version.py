"""The package version; it follows the version of the C library."""

__version__ = "0.1.0"
