import java.io.BufferedInputStream;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.Constructor;
import java.util.Hashtable;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;

// Serves the game's classes and resources from the game pack, which stays in memory, and
// constructs the game's main frame. The launcher defines this class with no loader, so
// the parent of every instance is the system class loader and its class path.
public class GameClassLoader extends ClassLoader {
    private final Hashtable<String, Class<?>> classCache;
    private final Hashtable<String, byte[]> classData;
    private final Hashtable<String, byte[]> resourceData;

    public GameClassLoader() {
        super();
        classData = new Hashtable<String, byte[]>();
        resourceData = new Hashtable<String, byte[]>();
        classCache = new Hashtable<String, Class<?>>();
    }

    // Errors are left to the launcher: it sees them as a pending exception.
    public void setGamePack(byte[] gamePack) {
        try {
            readGamePack(gamePack);
        } catch (Exception e) {
            e.printStackTrace();
        }
    }

    public void initialize(float launcherVersion) {
        try {
            Class<?> mainFrame = loadClass("src.Jframe");
            Constructor<?> constructor = mainFrame.getDeclaredConstructor(float.class);
            constructor.setAccessible(true);
            constructor.newInstance(Float.valueOf(launcherVersion));
        } catch (Exception e) {
            e.printStackTrace();
        }
    }

    @Override
    public InputStream getResourceAsStream(String name) {
        InputStream fromParent = super.getResourceAsStream(name);
        if (fromParent != null) {
            return fromParent;
        }
        byte[] data = resourceData.get(name);
        if (data == null) {
            return null;
        }
        return new BufferedInputStream(new ByteArrayInputStream(data));
    }

    // Never throws ClassNotFoundException: a class that no loader has is printed and null.
    @Override
    public synchronized Class<?> loadClass(String name, boolean resolve) {
        if (name.startsWith("java.") || name.startsWith("javax.") || name.startsWith("javafx.")
                || name.startsWith("sun.")) {
            try {
                return super.loadClass(name, resolve);
            } catch (ClassNotFoundException e) {
                e.printStackTrace();
            }
        }
        Class<?> cached = classCache.get(name);
        if (cached != null) {
            return cached;
        }
        try {
            byte[] data = popClass(name);
            if (data != null) {
                Class<?> defined = defineClass(name, data, 0, data.length, null);
                if (resolve) {
                    resolveClass(defined);
                }
                classCache.put(name, defined);
                return defined;
            }
        } catch (Exception e) {
            e.printStackTrace();
        }
        try {
            return findSystemClass(name);
        } catch (Exception e) {
            e.printStackTrace();
            return null;
        }
    }

    // A damaged archive keeps whatever was read before the damage.
    private void readGamePack(byte[] gamePack) throws Exception {
        ZipInputStream zip = new ZipInputStream(new ByteArrayInputStream(gamePack));
        try {
            byte[] buffer = new byte[1000];
            ZipEntry entry;
            while ((entry = zip.getNextEntry()) != null) {
                String name = entry.getName();
                ByteArrayOutputStream data = new ByteArrayOutputStream();
                int count;
                while ((count = zip.read(buffer, 0, buffer.length)) != -1) {
                    data.write(buffer, 0, count);
                }
                if (name.endsWith(".class")) {
                    classData.put(name.substring(0, name.length() - 6).replace('/', '.'), data.toByteArray());
                } else {
                    resourceData.put(name, data.toByteArray());
                }
            }
        } catch (IOException e) {
            e.printStackTrace();
        } finally {
            try {
                zip.close();
            } catch (IOException e) {
            }
        }
    }

    public byte[] popClass(String name) {
        return classData.remove(name);
    }
}
